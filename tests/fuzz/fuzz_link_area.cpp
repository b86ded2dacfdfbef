// Fuzz target: the test program writing any bytes into the link area, poll after poll, goes
// through the link thread's decision. This program writes back only WordZentrimax and the two
// marks, acts only on the four commands and never on one that the test program did not write
// since the last handled poll, loses no command while Com_Sub is 0, and once the test program
// stops writing the link falls quiet within a few polls (no command repeated, no endless
// acknowledging).
//
// Input: steps of [flags][count][count x (offset, value)]: flags bit 0 the start/stop gate is
// due, bit 1 Com_Sub is set; the pairs are the test program's writes before that poll.
#include <cstdint>
#include <cstring>

#include "FuzzSupport.h"
#include "wire/LinkArea.h"

namespace {

using namespace linkarea;

bool IsCommand(std::uint8_t value) {
    return value == kCmdCheckSubnet || value == kCmdShowTesterList || value == kCmdShowCardList ||
           value == kCmdTesterInfo;
}

void CheckPass(const LinkPass& pass, const LinkBytes& current, int comSub) {
    if (!pass.handled) {
        FUZZ_CHECK(pass.writes.empty() && pass.command == 0 && !pass.gateChecked &&
                   pass.working == WorkingChange::None);
        return;
    }
    for (const auto& [offset, value] : pass.writes) {
        FUZZ_CHECK(offset == kOffWordZentrimax || offset == kOffZMStart || offset == kOffZMStop);
        FUZZ_CHECK(offset != kOffWordZentrimax || value == kNoCommand);
        FUZZ_CHECK(offset == kOffWordZentrimax || value == kMarkHandled);
    }
    FUZZ_CHECK(pass.command == 0 ||
               (IsCommand(pass.command) && pass.command == current[kOffWordZentrimax]));
    if (comSub != 0)
        FUZZ_CHECK(pass.command == 0 && pass.working == WorkingChange::None &&
                   pass.writes.size() == 1);
    if (pass.working == WorkingChange::Set)
        FUZZ_CHECK(current[kOffZMStart] == kStartMark);
    if (pass.working == WorkingChange::Clear)
        FUZZ_CHECK(current[kOffZMStop] == kStopMark);
}

// Polls with nothing new from the test program: the area must settle.
void CheckSettles(LinkBytes area, LinkBytes lastSeen, int comSub) {
    constexpr int kPollsToSettle = 4;
    for (int poll = 0; poll < kPollsToSettle; ++poll) {
        LinkPass pass = DecideLinkPass(area, lastSeen, comSub, true);
        CheckPass(pass, area, comSub);
        if (!pass.handled)
            return;
        // Every command written so far was acted on (or dropped under Com_Sub) when it came.
        FUZZ_CHECK(pass.command == 0);
        area = ApplyWrites(area, pass);
        lastSeen = area;
    }
    FUZZ_CHECK(!"the link area did not settle");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    LinkBytes area = InitialLinkCopy();
    LinkBytes lastSeen = InitialLinkCopy();
    bool bFreshCommand = false;
    std::size_t at = 0;
    int comSub = 0;
    while (at + 2 <= size) {
        const std::uint8_t flags = data[at++];
        std::size_t count = data[at++] % 8;
        const bool gateDue = flags & 1;
        comSub = (flags & 2) ? 1 : 0;
        bool bWroteCommand = false;
        for (; count > 0 && at + 2 <= size; --count, at += 2) {
            const std::size_t offset = data[at] % kLinkAreaSize;
            area[offset] = data[at + 1];
            if (offset == kOffWordZentrimax && IsCommand(data[at + 1]))
                bFreshCommand = bWroteCommand = true;
        }

        const LinkPass pass = DecideLinkPass(area, lastSeen, comSub, gateDue);
        CheckPass(pass, area, comSub);
        if (pass.command != 0)
            FUZZ_CHECK(bFreshCommand);
        // A command the test program wrote just now is acted on now.
        if (bWroteCommand && comSub == 0 && IsCommand(area[kOffWordZentrimax]))
            FUZZ_CHECK(pass.command == area[kOffWordZentrimax]);
        if (pass.handled) {
            area = ApplyWrites(area, pass);
            lastSeen = area;
            bFreshCommand = false;
        }
    }
    CheckSettles(area, lastSeen, comSub);
    return 0;
}
