// Property: against a real shared-memory segment written by a second mapping (as the test program
// writes it), the link thread posts each command once and acknowledges it with 0x10, answers start
// and stop marks through the 300 ms gate, only acknowledges while Com_Sub is set, and no
// write-back of this program ever overwrites a byte the other side wrote meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "common/OperatorNotice.h"
#include "platform/SharedMemory.h"
#include "tester/CZentrimaxLink.h"
#include "wire/ViewMessages.h"

namespace {

using namespace linkarea;
using Clock = std::chrono::steady_clock;

// The program around the link, and the operator's notice: a told text counts as a 205 post.
class CFakeHost : public ILinkHost, public IOperatorNotice {
public:
    // The lock is released before posting, because PostViewMessage takes the same mutex and a
    // std::mutex must not be locked twice by one thread.
    void Tell(const std::string& text) override {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Told.push_back(text);
        }
        PostViewMessage(WM_SHOW_PENDING_MESSAGE);
    }
    // Returns a copy made under the lock, so the caller can compare it while the link thread goes
    // on.
    std::vector<std::string> Told() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Told;
    }
    bool HasOperationView() override { return m_bView.load(); }
    // Keeps the time of each post as well, which the refresh test needs to measure the gaps.
    void PostViewMessage(unsigned msg) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Posted.push_back({msg, Clock::now()});
    }
    bool DeviceListRefreshWanted() override { return m_bRefresh.load(); }
    // Counts before it runs the hook, so a hook that throws still leaves its call visible in
    // m_nChecks. The lock is not held here, which lets a hook write to the area or call back into
    // the link.
    int CheckBoundTesterSubnet() override {
        ++m_nChecks;
        if (m_OnCheck)
            m_OnCheck();
        return 1;
    }
    int ComSub() override { return m_nComSub.load(); }

    int Count(unsigned msg) const {
        std::lock_guard<std::mutex> lock(m_Lock);
        int n = 0;
        for (const auto& p : m_Posted)
            n += p.first == msg;
        return n;
    }
    std::vector<Clock::time_point> Times(unsigned msg) const {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::vector<Clock::time_point> t;
        for (const auto& p : m_Posted)
            if (p.first == msg)
                t.push_back(p.second);
        return t;
    }
    std::size_t Total() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Posted.size();
    }

    // These switches are atomic because tests flip them while the link thread is reading them.
    std::atomic<bool> m_bView{true};
    std::atomic<bool> m_bRefresh{false};
    std::atomic<int> m_nComSub{0};
    std::atomic<int> m_nChecks{0};
    std::function<void()> m_OnCheck;  // set before the thread starts

private:
    // Mutable so that the const readers can lock it. It guards the two lists below, which the link
    // thread fills while the test reads them.
    mutable std::mutex m_Lock;
    std::vector<std::pair<unsigned, Clock::time_point>> m_Posted;
    std::vector<std::string> m_Told;
};

// Looks every 5 ms and once more after the deadline, so a condition that comes true during the
// last sleep still counts.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (Clock::now() < end) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

// The test program's side: its own mapping of the same segment.
class CSibling {
public:
    // Uses EXPECT because gtest's fatal checks return from the function and cannot be used in a
    // constructor.
    explicit CSibling(const std::string& name) { EXPECT_TRUE(m_Shm.Open(name, kSharedMemorySize)); }
    // Goes through atomic_ref because the link may access the same byte at the same moment; a
    // plain store would be a data race.
    void Write(std::size_t at, std::uint8_t v) {
        std::atomic_ref<std::uint8_t>(m_Shm.Data()[at]).store(v);
    }
    std::uint8_t Read(std::size_t at) {
        return std::atomic_ref<std::uint8_t>(m_Shm.Data()[at]).load();
    }

private:
    platform::CSharedMemory m_Shm;
};

class LinkThreadTest : public ::testing::Test {
protected:
    // If the area cannot be opened, gtest skips the test body but still runs TearDown, which
    // therefore does not use m_Sibling.
    void SetUp() override {
        ASSERT_TRUE(m_Link.OpenLinkArea());
        m_Sibling = std::make_unique<CSibling>(m_strName);
    }
    // The thread is stopped before the members it calls are destroyed. Some tests never start it
    // or have already stopped it, so the wait must also succeed with no thread running. Unlinking
    // removes the name, so no segment outlives the test.
    void TearDown() override {
        m_Link.RequestLinkThreadStop();
        EXPECT_TRUE(m_Link.WaitLinkThreadStop(CZentrimaxLink::kStopWaitMs));
        platform::CSharedMemory::Unlink(m_strName);
    }
    // Starts the thread and waits until it has taken its first look at the area.
    void Start() {
        ASSERT_TRUE(m_Link.StartLinkThread());
        // The first poll always counts as a change; a command written now is a fresh one.
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * CZentrimaxLink::kPollMs));
    }
    // Writes a command and waits for its acknowledgement.
    bool Command(std::uint8_t cmd) {
        // Not for kNoCommand itself: the byte would match at once and the wait would prove
        // nothing.
        m_Sibling->Write(kOffWordZentrimax, cmd);
        return WaitUntil([&] { return m_Sibling->Read(kOffWordZentrimax) == kNoCommand; });
    }

    std::string m_strName = testsupport::UniqueName("/tolvar-linktest");
    CFakeHost m_Host;
    // Declared after the host and the name, so it is built after them and destroyed before them.
    // The one fake serves both as the link's host and as the operator's notice.
    CZentrimaxLink m_Link{m_Host, m_Host, m_strName};
    std::unique_ptr<CSibling> m_Sibling;
};

// Comparing the total as well as the one message shows that a command posts nothing besides its
// own message. Values 2 and 4 are acknowledged like commands but post nothing.
TEST_F(LinkThreadTest, EachCommandIsPostedOnceAndAcknowledged) {
    Start();
    struct Case {
        const char* name;
        std::uint8_t command;
        unsigned message;  // 0: nothing posted
    } cases[] = {
        {"tester_list", 5, WM_SHOW_DEVICE_LIST},
        {"card_list", 6, WM_SHOW_CARD_LIST},
        {"tester_info", 7, WM_SHOW_TESTER_INFO},
        {"no_command_value_4", 4, 0},
        {"no_command_value_2", 2, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t before = m_Host.Total();
        int countBefore = c.message ? m_Host.Count(c.message) : 0;
        ASSERT_TRUE(Command(c.command));
        // A few more polls must not post it again.
        std::this_thread::sleep_for(std::chrono::milliseconds(3 * CZentrimaxLink::kPollMs));
        if (c.message) {
            EXPECT_EQ(m_Host.Count(c.message), countBefore + 1);
            EXPECT_EQ(m_Host.Total(), before + 1);
        } else {
            EXPECT_EQ(m_Host.Total(), before);
        }
    }
    EXPECT_EQ(m_Host.m_nChecks.load(), 0);
}

// The acknowledgement puts 0x10 between the two fives, so the second one is a change again.
TEST_F(LinkThreadTest, TheSameCommandTwiceWithAnAcknowledgementBetweenIsPostedTwice) {
    Start();
    ASSERT_TRUE(Command(5));
    ASSERT_TRUE(Command(5));
    EXPECT_TRUE(WaitUntil([&] { return m_Host.Count(WM_SHOW_DEVICE_LIST) == 2; }));
}

TEST_F(LinkThreadTest, CommandThreeChecksTheSubnetOnTheLinkThreadAndMarksWorking) {
    // Written on the link thread: the acknowledgement travels through the shared memory, which
    // orders nothing for this variable.
    std::atomic<std::thread::id> checkedOn;
    m_Host.m_OnCheck = [&] { checkedOn.store(std::this_thread::get_id()); };
    Start();
    EXPECT_FALSE(m_Link.IsZentrimaxWorking());
    ASSERT_TRUE(Command(3));
    // Read right after the acknowledgement without waiting, so the check and the working state
    // must both be finished before the link acknowledges command 3.
    EXPECT_EQ(m_Host.m_nChecks.load(), 1);
    EXPECT_TRUE(m_Link.IsZentrimaxWorking());
    // An id that was never stored would differ from this thread's too; the check count of 1 above
    // shows that the hook really ran.
    EXPECT_NE(checkedOn.load(), std::this_thread::get_id());
    EXPECT_EQ(m_Host.Total(), 0u);
}

TEST_F(LinkThreadTest, APassThatThrowsIsReportedAndTheThreadGoesOn) {
    std::atomic<int> throwsLeft{1};
    m_Host.m_OnCheck = [&] {
        // fetch_sub returns the value before the subtraction: the first call sees 1 and throws,
        // later calls see 0 or less and return normally.
        if (throwsLeft.fetch_sub(1) > 0)
            throw std::runtime_error("subnet check gone wrong");
    };
    Start();
    m_Sibling->Write(kOffWordZentrimax, 3);
    // At least one and not exactly one, as the test leaves open whether the failed command is
    // tried again in a later pass.
    ASSERT_TRUE(WaitUntil([&] { return m_Host.m_nChecks.load() >= 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * CZentrimaxLink::kPollMs));
    EXPECT_TRUE(m_Link.IsLinkThreadRunning());
    // A thread could be marked as running and yet do nothing, so a further command has to go all
    // the way through.
    ASSERT_TRUE(Command(5));
    EXPECT_TRUE(WaitUntil([&] { return m_Host.Count(WM_SHOW_DEVICE_LIST) == 1; }));
}

TEST_F(LinkThreadTest, AChangeElsewhereIsSeenButNothingIsPostedOrOverwritten) {
    Start();
    m_Sibling->Write(40, 0x77);
    m_Sibling->Write(0, 'Z');
    // Once the link's own copy shows the byte, a pass has taken the change in. The polls after
    // that give it time to post or overwrite something wrongly.
    ASSERT_TRUE(WaitUntil([&] { return m_Link.CurrentCopy()[40] == 0x77; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * CZentrimaxLink::kPollMs));
    EXPECT_EQ(m_Host.Total(), 0u);
    EXPECT_EQ(m_Sibling->Read(40), 0x77);
    // Byte 0 is one that the link's initial copy fills itself, so writing back a whole copy would
    // show here.
    EXPECT_EQ(m_Sibling->Read(0), 'Z');
    EXPECT_EQ(m_Sibling->Read(kOffWordZentrimax), kNoCommand);
}

TEST_F(LinkThreadTest, StartAndStopMarksPassTheGateStartFirst) {
    Start();
    // Start is written before stop, so a poll that falls between the two sees the start alone and
    // the expected order still holds.
    m_Sibling->Write(kOffZMStart, kStartMark);
    m_Sibling->Write(kOffZMStop, kStopMark);
    ASSERT_TRUE(WaitUntil([&] { return m_Sibling->Read(kOffZMStart) == 0; }));
    auto started = Clock::now();
    EXPECT_TRUE(m_Link.IsZentrimaxWorking());
    // The pass that answered the start must leave the stop mark in place; clearing both would lose
    // the stop.
    EXPECT_EQ(m_Sibling->Read(kOffZMStop), kStopMark);

    // The stop waits for the next open gate, though nothing else changes in the area.
    ASSERT_TRUE(WaitUntil([&] { return m_Sibling->Read(kOffZMStop) == 0; }));
    auto stopped = Clock::now();
    EXPECT_FALSE(m_Link.IsZentrimaxWorking());
    // Both times are taken when this thread notices the change, up to about one 5 ms wait late.
    // The 50 ms allowance covers that: with the 300 ms gate at least 250 ms must be measured.
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(stopped - started).count(),
              static_cast<long long>(kStartStopGateMs) - 50);
}

TEST_F(LinkThreadTest, WithComSubSetCommandsAreAcknowledgedWithoutAction) {
    m_Host.m_nComSub = 1;
    Start();
    ASSERT_TRUE(Command(5));
    m_Sibling->Write(kOffZMStart, kStartMark);
    // The start mark is already in the area when this command is written, so its acknowledgement
    // proves that a pass saw the mark and left it alone.
    ASSERT_TRUE(Command(7));
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * CZentrimaxLink::kPollMs));
    EXPECT_EQ(m_Host.Total(), 0u);
    EXPECT_EQ(m_Sibling->Read(kOffZMStart), kStartMark);
    EXPECT_FALSE(m_Link.IsZentrimaxWorking());

    // Once the test program's configuration lets it act, the pending start is answered.
    m_Host.m_nComSub = 0;
    // Nothing in the area changes at this point, so only the link's look at pending marks can find
    // the start.
    EXPECT_TRUE(WaitUntil([&] { return m_Sibling->Read(kOffZMStart) == 0; }));
    EXPECT_TRUE(m_Link.IsZentrimaxWorking());
}

// The acknowledgement may replace the command byte only while it still holds the 3 that was read.
// Written blindly, 0x10 would wipe out the 5 and the device list would never be posted.
TEST_F(LinkThreadTest, ACommandWrittenDuringAPassIsNotLostToTheAcknowledgement) {
    // Command 3 runs the subnet check between the read and the write-back; the test program
    // writes command 5 exactly then.
    m_Host.m_OnCheck = [&] { m_Sibling->Write(kOffWordZentrimax, 5); };
    Start();
    m_Sibling->Write(kOffWordZentrimax, 3);
    EXPECT_TRUE(WaitUntil([&] { return m_Host.Count(WM_SHOW_DEVICE_LIST) == 1; }));
    EXPECT_TRUE(WaitUntil([&] { return m_Sibling->Read(kOffWordZentrimax) == kNoCommand; }));
    // Still one check: the 3 must not be acted on a second time when the following pass handles
    // the 5.
    EXPECT_EQ(m_Host.m_nChecks.load(), 1);
}

// Each row has its own host, link and segment, because the hook must be in place before the thread
// starts and the thread must end with the row.
TEST_F(LinkThreadTest, TheShutdownMarkOfThisProgramIsNeverAcknowledgedAway) {
    struct Case {
        const char* name;
        bool duringAPass;  // written between the link thread's read and its write-back
    } cases[] = {{"while_idle", false}, {"during_a_pass", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeHost host;
        std::string name = testsupport::UniqueName("/tolvar-linktest");
        CZentrimaxLink link(host, host, name);
        ASSERT_TRUE(link.OpenLinkArea());
        CSibling sibling(name);
        // The hook runs on the link thread in the middle of a pass and calls back into the link. A
        // pass that held a plain mutex needed by SetWordZentrimax during the check would deadlock
        // here.
        if (c.duringAPass)
            host.m_OnCheck = [&] { link.SetWordZentrimax(kShutdownMark); };
        ASSERT_TRUE(link.StartLinkThread());
        std::this_thread::sleep_for(std::chrono::milliseconds(2 * CZentrimaxLink::kPollMs));
        if (c.duringAPass)
            sibling.Write(kOffWordZentrimax, kCmdCheckSubnet);
        else
            link.SetWordZentrimax(kShutdownMark);
        ASSERT_TRUE(WaitUntil([&] { return sibling.Read(kOffWordZentrimax) == kShutdownMark; }));
        // Seeing the mark once is not enough, since a later poll could take it for a change by the
        // other side and acknowledge it. Four more polls give that a chance to happen.
        std::this_thread::sleep_for(std::chrono::milliseconds(4 * CZentrimaxLink::kPollMs));
        EXPECT_EQ(sibling.Read(kOffWordZentrimax), kShutdownMark);
        // The thread must have ended before the link, the host and the sibling go out of scope at
        // the end of the row.
        link.RequestLinkThreadStop();
        EXPECT_TRUE(link.WaitLinkThreadStop(CZentrimaxLink::kStopWaitMs));
        platform::CSharedMemory::Unlink(name);
    }
}

// The link thread is not started, so the update below is the only write-back. In the last row both
// sides set the command byte after the read, and the test program's 7 must stay because the byte
// no longer holds what was read.
TEST_F(LinkThreadTest, AWriteBackChangesOnlyTheBytesItsWriterSet) {
    struct Case {
        const char* name;
        std::size_t ownByte;
        std::uint8_t ownValue;
        std::size_t otherByte;  // written by the test program after the read
        std::uint8_t otherValue;
        std::uint8_t expectOwn;  // what the area holds at ownByte afterwards
    } cases[] = {
        {"center_while_command_arrives", kOffWordCenter, kCenterTesterSilent, kOffWordZentrimax, 5,
         kCenterTesterSilent},
        {"alive_while_byte_40_changes", kOffAliveMark, kAlive, 40, 0x44, kAlive},
        {"shutdown_mark_loses_to_a_new_command", kOffWordZentrimax, kShutdownMark,
         kOffWordZentrimax, 7, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_Sibling->Write(kOffWordZentrimax, kNoCommand);
        // 0xEE is none of the values expected later, so a write-back that did nothing would be
        // noticed.
        m_Sibling->Write(c.ownByte, 0xEE);
        // The callback runs between the read and the write-back, so the sibling's write in it
        // lands exactly in that gap. In the first row the 5 goes into the command byte while the
        // callback changes only the center byte, and both must be in the area afterwards.
        ASSERT_TRUE(m_Link.UpdateLinkArea([&](LinkBytes& b) {
            m_Sibling->Write(c.otherByte, c.otherValue);
            b[c.ownByte] = c.ownValue;
        }));
        EXPECT_EQ(m_Sibling->Read(c.otherByte), c.otherValue);
        EXPECT_EQ(m_Sibling->Read(c.ownByte), c.expectOwn);
        // The link's copy must agree with the area also where its own value lost, so the last row
        // expects 7 here and not the shutdown mark.
        EXPECT_EQ(m_Link.CurrentCopy()[c.ownByte], c.expectOwn);
    }
}

// Three threads are at work: the link thread polls, a second one makes write-backs through the
// link, and this one plays the test program. Only this thread changes bytes 40 and 100, so a value
// other than the one just written can only come from a write-back.
TEST_F(LinkThreadTest, ConcurrentWritersNeverLoseTheTestProgramsBytes) {
    Start();
    std::atomic<bool> stop{false};
    std::thread writers([&] {
        for (int i = 0; i < 4000 && !stop.load(); ++i) {
            // Alternates between 0 and 1 so that each call has a new value to write.
            m_Link.SetWordCenter(static_cast<std::uint8_t>(i & 1));
            m_Link.SetAliveMark();
        }
    });
    // The test program counts in byte 40 and byte 100; each value must survive every write-back.
    std::uint8_t last = 0;
    for (int i = 1; i <= 3000; ++i) {
        // Wraps at 256: the last step, 3000, leaves 184 in byte 40 and its complement 71 in byte
        // 100.
        last = static_cast<std::uint8_t>(i);
        m_Sibling->Write(40, last);
        m_Sibling->Write(100, static_cast<std::uint8_t>(~last));
        ASSERT_EQ(m_Sibling->Read(40), last) << i;
        ASSERT_EQ(m_Sibling->Read(100), static_cast<std::uint8_t>(~last)) << i;
        // Ten short pauses spread the loop over a longer time, so that more polls of the link
        // thread fall into it.
        if (i % 300 == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    writers.join();
    // Two more polls after the writers have ended, in case a late write-back brings an old value
    // back.
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * CZentrimaxLink::kPollMs));
    EXPECT_EQ(m_Sibling->Read(40), last);
    EXPECT_EQ(m_Sibling->Read(100), static_cast<std::uint8_t>(~last));
}

TEST_F(LinkThreadTest, NothingIsActedOnBeforeTheViewExists) {
    m_Host.m_bView = false;
    Start();
    m_Sibling->Write(kOffWordZentrimax, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * CZentrimaxLink::kPollMs));
    // Not even acknowledged: the 5 has to stay in the area, or the test program would think it had
    // been taken. Once the view exists, the same byte is acted on without being written again.
    EXPECT_EQ(m_Sibling->Read(kOffWordZentrimax), 5);
    EXPECT_EQ(m_Host.Total(), 0u);
    m_Host.m_bView = true;
    EXPECT_TRUE(WaitUntil([&] { return m_Host.Count(WM_SHOW_DEVICE_LIST) == 1; }));
}

TEST_F(LinkThreadTest, DeviceListRefreshIsPostedAtMostOnceASecond) {
    m_Host.m_bRefresh = true;
    Start();
    // Two posts lie about a second apart, so this wait gets more than the usual 3 seconds.
    ASSERT_TRUE(WaitUntil([&] { return m_Host.Count(WM_REFRESH_DEVICE_LIST) >= 2; }, 4000));
    m_Host.m_bRefresh = false;
    auto times = m_Host.Times(WM_REFRESH_DEVICE_LIST);
    // Compares each post with the one before it; 950 ms leaves 50 ms for uneven scheduling.
    for (std::size_t i = 1; i < times.size(); ++i)
        EXPECT_GE(
            std::chrono::duration_cast<std::chrono::milliseconds>(times[i] - times[i - 1]).count(),
            950);
}

TEST_F(LinkThreadTest, StartClearsAStaleCommandAndStopEndsTheThreadInTime) {
    m_Sibling->Write(kOffWordZentrimax, 6);
    ASSERT_TRUE(m_Link.StartLinkThread());
    // Read without waiting: the old command must be gone by the time StartLinkThread returns, or
    // the first poll could act on a request from before the start.
    EXPECT_EQ(m_Sibling->Read(kOffWordZentrimax), kNoCommand);
    EXPECT_TRUE(m_Link.StartLinkThread());  // already running: nothing new

    auto start = Clock::now();
    m_Link.RequestLinkThreadStop();
    EXPECT_TRUE(m_Link.WaitLinkThreadStop(CZentrimaxLink::kStopWaitMs));
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(),
              CZentrimaxLink::kStopWaitMs);
    EXPECT_FALSE(m_Link.IsLinkThreadRunning());

    // A restarted thread acts again.
    ASSERT_TRUE(m_Link.StartLinkThread());
    ASSERT_TRUE(Command(5));
    EXPECT_TRUE(WaitUntil([&] { return m_Host.Count(WM_SHOW_DEVICE_LIST) == 1; }));
    // The 6 left over from before the first start was never posted, and the restart did not bring
    // it back.
    EXPECT_EQ(m_Host.Count(WM_SHOW_CARD_LIST), 0);
}

TEST(LinkAreaOpen, AFailedMappingTellsTheOperatorAndStartsNothing) {
    CFakeHost host;
    // A name both systems refuse: a slash (POSIX) and a backslash (Win32) inside it.
    CZentrimaxLink link(host, host, "/tolvar\\bad/name");
    EXPECT_FALSE(link.OpenLinkArea());
    EXPECT_EQ(host.Told(), std::vector<std::string>{CZentrimaxLink::kLinkFailedMessage});
    // The one post comes from the fake's Tell, so the operator is told exactly once.
    EXPECT_EQ(host.Count(WM_SHOW_PENDING_MESSAGE), 1);
    // Without a mapping there is no memory to poll or write, so starting the thread and setting a
    // byte must both report failure and not touch the area.
    EXPECT_FALSE(link.StartLinkThread());
    EXPECT_FALSE(link.IsLinkThreadRunning());
    EXPECT_FALSE(link.SetWordCenter(0));
}

}  // namespace
