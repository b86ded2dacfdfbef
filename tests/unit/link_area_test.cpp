// Property: one poll of the link area acts on exactly the commands 3, 5, 6 and 7, acknowledges
// every change with 0x10 in byte 21, answers start and stop marks only through the 300 ms gate
// (start before stop), answers a mark still pending once the gate opens, and with Com_Sub set
// acknowledges without acting.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "wire/LinkArea.h"

namespace {

using namespace linkarea;
using Writes = std::vector<std::pair<std::size_t, std::uint8_t>>;

// Builds an idle area, all zeros with "no command" in the command byte, then lays the given bytes
// over it. The command byte is set first so that a pair for offset 21 can replace it; of two pairs
// for the same offset the later one counts.
LinkBytes Area(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
    LinkBytes b{};
    b[kOffWordZentrimax] = kNoCommand;
    for (auto [at, v] : bytes)
        b[at] = v;
    return b;
}

// Each row's area differs from the idle last-seen copy only in the bytes it lists. The gate counts
// as checked only when something changed, the gate is due and Com_Sub is clear, even if no mark is
// found, as with byte 40. Without a change an open gate is left alone. Bytes 126 and 127 are marks
// only with the values 8 and 9; 7 and 8 there are ordinary changes.
TEST(LinkAreaPass, DecidesWhatOnePollDoes) {
    const LinkBytes seen = Area({});
    struct Case {
        const char* name;
        LinkBytes current;
        int comSub;
        bool gateDue;
        bool handled;
        std::uint8_t command;
        WorkingChange working;
        bool gateChecked;
        Writes writes;
    } cases[] = {
        {"nothing_changed", Area({}), 0, true, false, 0, WorkingChange::None, false, {}},
        {"command_3", Area({{21, 3}}), 0, false, true, 3, WorkingChange::None, false, {{21, 0x10}}},
        {"command_5", Area({{21, 5}}), 0, false, true, 5, WorkingChange::None, false, {{21, 0x10}}},
        {"command_6", Area({{21, 6}}), 0, false, true, 6, WorkingChange::None, false, {{21, 0x10}}},
        {"command_7", Area({{21, 7}}), 0, false, true, 7, WorkingChange::None, false, {{21, 0x10}}},
        {"value_0_no_action",
         Area({{21, 0}}),
         0,
         false,
         true,
         0,
         WorkingChange::None,
         false,
         {{21, 0x10}}},
        {"value_4_no_action",
         Area({{21, 4}}),
         0,
         false,
         true,
         0,
         WorkingChange::None,
         false,
         {{21, 0x10}}},
        {"value_ff_no_action",
         Area({{21, 0xFF}}),
         0,
         false,
         true,
         0,
         WorkingChange::None,
         false,
         {{21, 0x10}}},
        {"only_byte_40_changed",
         Area({{40, 0x77}}),
         0,
         true,
         true,
         0,
         WorkingChange::None,
         true,
         {{21, 0x10}}},
        {"com_sub_acknowledges_only",
         Area({{21, 5}, {126, 8}}),
         1,
         true,
         true,
         0,
         WorkingChange::None,
         false,
         {{21, 0x10}}},
        {"start_through_open_gate",
         Area({{126, 8}}),
         0,
         true,
         true,
         0,
         WorkingChange::Set,
         true,
         {{21, 0x10}, {126, 0}}},
        {"start_before_the_gate_waits",
         Area({{126, 8}}),
         0,
         false,
         true,
         0,
         WorkingChange::None,
         false,
         {{21, 0x10}}},
        {"stop_through_open_gate",
         Area({{127, 9}}),
         0,
         true,
         true,
         0,
         WorkingChange::Clear,
         true,
         {{21, 0x10}, {127, 0}}},
        {"start_wins_over_stop",
         Area({{126, 8}, {127, 9}}),
         0,
         true,
         true,
         0,
         WorkingChange::Set,
         true,
         {{21, 0x10}, {126, 0}}},
        {"command_and_start_together",
         Area({{21, 5}, {126, 8}}),
         0,
         true,
         true,
         5,
         WorkingChange::Set,
         true,
         {{21, 0x10}, {126, 0}}},
        {"other_mark_values_are_no_marks",
         Area({{126, 7}, {127, 8}}),
         0,
         true,
         true,
         0,
         WorkingChange::None,
         true,
         {{21, 0x10}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The decision only returns the bytes to write and leaves the area alone, which is why the
        // rows need neither shared memory nor a clock.
        LinkPass pass = DecideLinkPass(c.current, seen, c.comSub, c.gateDue);
        EXPECT_EQ(pass.handled, c.handled);
        EXPECT_EQ(pass.command, c.command);
        EXPECT_EQ(pass.working, c.working);
        EXPECT_EQ(pass.gateChecked, c.gateChecked);
        // Compared in order: the acknowledgement comes first, then the cleared mark. When start
        // wins over stop, byte 127 is not in the list, so the stop stays in the area for a later
        // pass.
        EXPECT_EQ(pass.writes, c.writes);
    }
}

// A mark that had to wait is already in the last-seen copy, so comparing the copies would never
// find it again. The pass therefore has to look at the marks themselves once the gate is due. With
// the gate closed or Com_Sub set, the same area counts as not handled.
TEST(LinkAreaPass, AMarkStillPendingIsAnsweredWhenTheGateOpens) {
    struct Case {
        const char* name;
        LinkBytes area;  // also the last-seen copy: nothing changed
        int comSub;
        bool gateDue;
        bool handled;
        WorkingChange working;
    } cases[] = {
        {"pending_stop_gate_open", Area({{127, 9}}), 0, true, true, WorkingChange::Clear},
        {"pending_start_gate_open", Area({{126, 8}}), 0, true, true, WorkingChange::Set},
        {"pending_stop_gate_closed", Area({{127, 9}}), 0, false, false, WorkingChange::None},
        {"pending_stop_with_com_sub", Area({{127, 9}}), 1, true, false, WorkingChange::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same area serves as current and last-seen copy, so nothing but the pending mark can
        // make the pass handle it.
        LinkPass pass = DecideLinkPass(c.area, c.area, c.comSub, c.gateDue);
        EXPECT_EQ(pass.handled, c.handled);
        EXPECT_EQ(pass.working, c.working);
    }
}

// Follows one area through two passes. The first acts on command 5 and the start, and writes 0x10
// to byte 21 and 0 to byte 126. If the last-seen copy lacked those writes, the next poll would
// take this program's own acknowledgement for a change by the other side.
TEST(LinkAreaPass, TheWrittenAreaBecomesTheLastSeenCopy) {
    LinkBytes current = Area({{21, 5}, {126, 8}, {127, 9}, {40, 1}});
    LinkPass pass = DecideLinkPass(current, Area({}), 0, true);
    LinkBytes after = ApplyWrites(current, pass);
    EXPECT_EQ(after[21], 0x10);
    EXPECT_EQ(after[126], 0);
    EXPECT_EQ(after[127], 9);  // the stop stays for a later pass
    EXPECT_EQ(after[40], 1);
    // The next poll of the same area sees no change but the pending stop once the gate opens.
    EXPECT_FALSE(DecideLinkPass(after, after, 0, false).handled);
    // The start is cleared by now, so the 9 left in byte 127 gets its turn and ends the working
    // state.
    EXPECT_EQ(DecideLinkPass(after, after, 0, true).working, WorkingChange::Clear);
}

// The ones in bytes 126 and 127 are neither the start mark 8 nor the stop mark 9, so the copy
// holds no pending mark. Its byte 21 is 0 while an idle area holds 0x10 there, so the first poll
// finds a difference.
TEST(LinkAreaPass, InitialCopyIsOkThenZerosThenOnes) {
    LinkBytes b = InitialLinkCopy();
    EXPECT_EQ(b[0], 'O');
    EXPECT_EQ(b[1], 'K');
    for (std::size_t i = 21; i <= 125; ++i)
        ASSERT_EQ(b[i], 0) << i;
    EXPECT_EQ(b[126], 1);
    EXPECT_EQ(b[127], 1);
}

}  // namespace
