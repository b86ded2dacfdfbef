#pragma once
// The link area: the first 128 bytes of the shared memory "ZentrimaxMem" (5000 bytes) through
// which the test program and this program talk. One byte per field; the test program writes the
// command and the start/stop marks, this program its state bytes and the acknowledgements.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace linkarea {

inline constexpr char kSharedMemoryName[] = "/ZentrimaxMem";
constexpr std::size_t kSharedMemorySize = 5000;
constexpr std::size_t kLinkAreaSize = 128;

constexpr std::size_t kOffWordZentrimax = 21;  // command from the test program
constexpr std::size_t kOffWordCenter = 22;     // this program's state
constexpr std::size_t kOffAliveMark = 23;      // set by this program's process monitor
constexpr std::size_t kOffZMStart = 126;
constexpr std::size_t kOffZMStop = 127;

// WordZentrimax
constexpr std::uint8_t kNoCommand = 0x10;  // written back after every handled change
constexpr std::uint8_t kCmdCheckSubnet = 3;
constexpr std::uint8_t kCmdShowTesterList = 5;
constexpr std::uint8_t kCmdShowCardList = 6;
constexpr std::uint8_t kCmdTesterInfo = 7;
constexpr std::uint8_t kShutdownMark = 0;  // written just before this program ends

// WordCenter
constexpr std::uint8_t kCenterNormal = 0x00;
constexpr std::uint8_t kCenterTesterSilent = 0x01;
constexpr std::uint8_t kCenterLinkDown = 0x05;
constexpr std::uint8_t kCenterNoCard = 0x10;

constexpr std::uint8_t kAlive = 1;
constexpr std::uint8_t kStartMark = 8;  // ZMStart: the test program works with the tester
constexpr std::uint8_t kStopMark = 9;   // ZMStop: it has stopped
constexpr std::uint8_t kMarkHandled = 0;

// Start and stop marks are looked at no more often than this.
constexpr unsigned kStartStopGateMs = 300;

using LinkBytes = std::array<std::uint8_t, kLinkAreaSize>;

// The copies a view starts with: "OK" in bytes 0-1, 0 up to byte 125, 1 in bytes 126 and 127.
LinkBytes InitialLinkCopy();

enum class WorkingChange { None, Set, Clear };

// What one poll of the link thread does with the area it read.
struct LinkPass {
    bool handled = false;      // acknowledge and remember the area
    std::uint8_t command = 0;  // 3, 5, 6 or 7 to act on; 0 for none
    bool gateChecked = false;  // the start/stop check ran; its time is remembered
    WorkingChange working = WorkingChange::None;
    std::vector<std::pair<std::size_t, std::uint8_t>> writes;  // bytes to write back
};

// The decision of one poll. A pass runs when the area differs from the last-seen copy, or when a
// start or stop mark is still unanswered once the gate is open (the test program writes a mark
// once and waits for its 0; it must not depend on some other byte changing). With comSub set,
// changes are acknowledged and nothing is acted on.
LinkPass DecideLinkPass(const LinkBytes& current, const LinkBytes& lastSeen, int comSub,
                        bool gateDue);

// The area as it is believed to be after a pass: current with the pass's writes applied.
LinkBytes ApplyWrites(const LinkBytes& current, const LinkPass& pass);

}  // namespace linkarea
