/*
 * Works out what one poll of the link area should do without touching the shared memory itself.
 * DecideLinkPass compares the bytes read with the last-seen copy and returns the command, the
 * working change and the bytes to write back; ApplyWrites gives the area that results.
 */
#include "wire/LinkArea.h"

namespace linkarea {

LinkBytes InitialLinkCopy() {
    LinkBytes bytes{};
    bytes[0] = 'O';
    bytes[1] = 'K';
    bytes[kOffZMStart] = 1;
    bytes[kOffZMStop] = 1;
    return bytes;
}

LinkPass DecideLinkPass(const LinkBytes& current, const LinkBytes& lastSeen, int comSub,
                        bool gateDue) {
    LinkPass pass;
    bool changed = current != lastSeen;
    bool markPending = current[kOffZMStart] == kStartMark || current[kOffZMStop] == kStopMark;
    if (!changed && !(comSub == 0 && gateDue && markPending))
        return pass;

    pass.handled = true;
    // Queued for every handled pass, also when comSub is set or the command byte is not one of the
    // known ones.
    pass.writes.emplace_back(kOffWordZentrimax, kNoCommand);
    if (comSub != 0)
        return pass;

    switch (current[kOffWordZentrimax]) {
        case kCmdCheckSubnet:
        case kCmdShowTesterList:
        case kCmdShowCardList:
        case kCmdTesterInfo:
            pass.command = current[kOffWordZentrimax];
            break;
        default:
            break;
    }
    // While the gate is shut a mark stays unanswered in the area, and markPending brings it back
    // on a later poll.
    if (gateDue) {
        pass.gateChecked = true;
        // A start seen together with a stop wins; the stop waits for a later pass.
        if (current[kOffZMStart] == kStartMark) {
            pass.working = WorkingChange::Set;
            pass.writes.emplace_back(kOffZMStart, kMarkHandled);
        } else if (current[kOffZMStop] == kStopMark) {
            pass.working = WorkingChange::Clear;
            pass.writes.emplace_back(kOffZMStop, kMarkHandled);
        }
    }
    return pass;
}

LinkBytes ApplyWrites(const LinkBytes& current, const LinkPass& pass) {
    LinkBytes out = current;
    for (const auto& [offset, value] : pass.writes)
        out[offset] = value;
    return out;
}

}  // namespace linkarea
