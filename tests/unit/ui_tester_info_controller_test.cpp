// Property: the tester information controller reads the whole record of the tester at an
// address into its view and writes the view's values back only to the tester whose record they
// show, one operation at a time: a failed read or write, and a write without a read, are said
// in the status line; an address change of an unbound tester waits for the operator's consent,
// a declined one writes nothing, and a written record tells the operator.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "DeliveryQueue.h"
#include "TestSupport.h"
#include "common/AddressText.h"
#include "common/IniFile.h"
#include "common/OperatorNotice.h"
#include "common/RunState.h"
#include "engine/CEngine.h"
#include "tester_fake_tester.h"
#include "ui/CTesterInfoController.h"

namespace {

using C = CTesterInfoController;
using Bytes = faketester::Bytes;

// Collects the operator's messages under a lock, so Tell may arrive on another thread while the
// test takes its copy.
class CRecordingNotice : public IOperatorNotice {
public:
    void Tell(const std::string& text) override {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Texts.push_back(text);
    }
    std::vector<std::string> Texts() const {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Texts;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<std::string> m_Texts;
};

// The controls: what the controller shows, and what the operator typed over it.
class CFakeInfoView : public ITesterInfoView {
public:
    void ShowRecord(const inforecord::CInfoControls& controls) override { m_Shown = controls; }
    inforecord::CInfoControls TakeControls() override {
        // Returns what was last shown, so a test imitates typing by changing m_Shown between the
        // read and the write. Before a first read it hands out empty controls.
        return m_Shown.value_or(inforecord::CInfoControls{});
    }
    void StateChanged() override { ++m_nStateChanges; }
    // Answers inside the call itself, so m_bConsent has to be set before the write starts.
    void AskConsent(std::function<void(bool)> answered) override {
        ++m_nQuestions;
        answered(m_bConsent);
    }
    void OperationsEnded() override { ++m_nIdle; }

    std::optional<inforecord::CInfoControls> m_Shown;
    // Declines unless a test says otherwise, so an unexpected question ends in no write.
    bool m_bConsent = false;
    int m_nQuestions = 0;
    int m_nStateChanges = 0;
    int m_nIdle = 0;
};

Bytes TesterRecord() {
    inforecord::CInfoControls c;
    c.ip = {192, 168, 1, 50};
    c.mask = {255, 255, 255, 0};
    c.gateway = {192, 168, 1, 1};
    c.strName = "Bay4";
    c.strModel = "ZX-100";
    const inforecord::Record r = inforecord::EncodeControls(c);
    return Bytes(r.begin(), r.end());
}

// The records written to the tester (frames 0x34), once it has recorded `frames` frames of any
// kind (it records a frame after the sender has handed it on).
std::vector<Bytes> Writes(const faketester::CFakeTester& tester, std::size_t frames = 0) {
    // Pass the number of frames expected in total, reads included, or a write may be counted
    // before the fake has recorded it. The default of 0 waits for none.
    tester.WaitFrames(frames);
    return tester.WrittenRecords();
}

// Joins the controller to a fake tester on the loopback address. Read and WriteFromControls start
// an operation and run the queue until its callback has come, so the tests can treat them as plain
// calls.
class TesterInfoController : public testing::Test {
protected:
    void SetUp() override {
        EnsureConfigFile();
        // Writing from the controls needs the connect address to match the address of the last
        // read, so both default to 127.0.0.1.
        m_RunState.SetConnectIP("127.0.0.1");
        m_Tester.SetRecord(TesterRecord());
        m_Controller.SetView(&m_View);
        m_Controller.SetDeliverer(m_Queue.Deliverer());
    }
    bool Read(const std::string& address = "127.0.0.1") {
        // The optional separates "no callback yet" from a read that reported false.
        std::optional<bool> ok;
        m_Controller.StartRead(address, [&](bool r) { ok = r; });
        EXPECT_TRUE(m_Queue.RunUntil([&] { return ok.has_value(); }));
        return ok.value_or(false);
    }
    int WriteFromControls() {
        std::optional<int> result;
        m_Controller.StartWriteFromControls([&](int r) { result = r; });
        EXPECT_TRUE(m_Queue.RunUntil([&] { return result.has_value(); }));
        // If the callback does not come, the expectation above has already failed and -99 is
        // returned in place of a result.
        return result.value_or(-99);
    }
    void SetBoundMac(const std::string& mac) {
        std::array<std::uint8_t, 6> bound{};
        ParseAddressText(mac, bound);
        m_Engine.Tables().SetBoundMac(bound);
    }

    testsupport::TempDir m_Home;
    testsupport::ScopedAppHome m_AppHome{m_Home.Str()};
    faketester::CFakeTester m_Tester;
    CEngine m_Engine;
    CRunState m_RunState;
    CRecordingNotice m_Notice;
    CFakeInfoView m_View;
    testsupport::CDeliveryQueue m_Queue;
    // Declared last because it takes the fake tester's port and refers to the engine, run state
    // and notice above.
    C m_Controller{m_Engine, m_RunState, m_Notice, m_Tester.Port()};
};

TEST_F(TesterInfoController, AReadShowsTheRecordAndAllowsAWrite) {
    EXPECT_FALSE(m_Controller.WriteEnabled()) << "nothing to write before a read";
    ASSERT_TRUE(Read());
    ASSERT_TRUE(m_View.m_Shown.has_value());
    EXPECT_EQ(m_View.m_Shown->strName, "Bay4");
    EXPECT_EQ(m_Controller.ReadAddress(), "127.0.0.1");
    EXPECT_TRUE(m_Controller.WriteEnabled());
    EXPECT_EQ(m_Controller.StatusText(), "");
    EXPECT_EQ(m_View.m_nIdle, 1);
    EXPECT_FALSE(m_Controller.IsBusy());
}

TEST_F(TesterInfoController, AFailedReadIsSaidAndForbidsTheWrite) {
    ASSERT_TRUE(Read());
    // A second controller with its own view, on a port where nothing listens. It has read nothing
    // successfully, so its write stays forbidden although the fixture's controller has a record.
    C silent(m_Engine, m_RunState, m_Notice, faketester::UnusedLoopbackPort());
    CFakeInfoView view;
    silent.SetView(&view);
    silent.SetDeliverer(m_Queue.Deliverer());
    std::optional<bool> ok;
    silent.StartRead("127.0.0.1", [&](bool r) { ok = r; });
    ASSERT_TRUE(m_Queue.RunUntil([&] { return ok.has_value(); }));
    EXPECT_FALSE(*ok);
    EXPECT_FALSE(view.m_Shown.has_value()) << "the controls stay as they were";
    EXPECT_EQ(silent.StatusText(), C::kReadFailed);
    EXPECT_FALSE(silent.WriteEnabled());
}

TEST_F(TesterInfoController, AWriteWithoutARecordOfTheConnectAddressWritesNothing) {
    EXPECT_EQ(WriteFromControls(), C::kFailed);
    EXPECT_EQ(m_Controller.StatusText(), C::kNotReadYet);
    ASSERT_TRUE(Read());
    // The record on show still belongs to 127.0.0.1. Writing it now would put one tester's data
    // into another, so the controller treats it as not read.
    m_RunState.SetConnectIP("127.0.0.2");  // bound elsewhere since
    EXPECT_EQ(WriteFromControls(), C::kFailed);
    EXPECT_EQ(m_Controller.StatusText(), C::kNotReadYet);
    EXPECT_TRUE(Writes(m_Tester).empty());
}

TEST_F(TesterInfoController, TheWriteButtonSendsTheNameAndTellsTheOperator) {
    ASSERT_TRUE(Read());
    m_View.m_Shown->strName = "Bay5";
    // Read has already raised the counter once, and the button takes no callback, so the test
    // waits for the count to rise above this value.
    const int before = m_View.m_nIdle;
    m_Controller.WriteButton();
    ASSERT_TRUE(m_Queue.RunUntil([&] { return m_View.m_nIdle > before; }));
    const std::vector<Bytes> writes = Writes(m_Tester, 2);  // the read, the write
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(inforecord::DecodeControls(writes[0]).strName, "Bay5");
    // The byte at this offset tells the tester whether its address changes; a new name alone
    // leaves it at 0.
    EXPECT_EQ(writes[0][inforecord::kOffIpChange], 0) << "the address stays";
    EXPECT_EQ(m_Notice.Texts(), std::vector<std::string>{C::kWriteSucceeded});
    EXPECT_EQ(WriteFromControls(), C::kWritten) << "the same record again";
    // Asks for a third frame before counting, so that a record sent by the second write would show
    // up as a second entry.
    EXPECT_EQ(Writes(m_Tester, 3).size(), 1u) << "is not sent again";
}

// One consent case: the MAC bound in the engine, the operator's answer, and the questions, result
// and written records that must follow.
struct ConsentCase {
    const char* name;
    const char* boundMac;
    bool consent;
    int questions;
    int result;
    std::size_t writes;
};

// Lets GoogleTest show the case name when a case fails.
void PrintTo(const ConsentCase& c, std::ostream* os) {
    *os << c.name;
}

class TesterInfoConsent : public TesterInfoController,
                          public testing::WithParamInterface<ConsentCase> {};

TEST_P(TesterInfoConsent, AnAddressChangeAsksOnlyForAnUnboundTester) {
    const ConsentCase& c = GetParam();
    SetBoundMac(c.boundMac);
    m_View.m_bConsent = c.consent;
    ASSERT_TRUE(Read());
    // Moves the last part from 50 to 60, which turns the write into an address change.
    m_View.m_Shown->ip = {192, 168, 1, 60};
    EXPECT_EQ(WriteFromControls(), c.result);
    EXPECT_EQ(m_View.m_nQuestions, c.questions);
    // One frame for the read plus the expected writes: a declined change waits for 1 frame, a
    // written one for 2.
    const std::vector<Bytes> writes = Writes(m_Tester, 1 + c.writes);
    ASSERT_EQ(writes.size(), c.writes);
    if (!writes.empty()) {
        // Here the byte is 1, unlike in the write that changes the name only.
        EXPECT_EQ(writes[0][inforecord::kOffIpChange], 1);
    }
}

// The bound tester is written although consent is false, because the question is not put at all.
// The two unbound cases share a MAC and differ only in the answer: yes writes one record, no gives
// kAbandoned and writes nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, TesterInfoConsent,
    testing::Values(ConsentCase{"bound_tester", "02:00:00:00:00:0A", false, 0, C::kWritten, 1},
                    ConsentCase{"unbound_yes", "11:11:11:11:11:85", true, 1, C::kWritten, 1},
                    ConsentCase{"unbound_no", "11:11:11:11:11:85", false, 1, C::kAbandoned, 0}),
    [](const testing::TestParamInfo<ConsentCase>& info) { return std::string(info.param.name); });

TEST_F(TesterInfoController, OperationsRunOneAtATimeInTheirOrder) {
    // Three operations are started before the queue runs, so the later two have to wait for their
    // turn. The order of the callbacks shows that a write is not overtaken by the read started
    // after it.
    std::vector<std::string> ended;
    m_Controller.StartRead("127.0.0.1", [&](bool) { ended.push_back("read"); });
    m_Controller.StartWrite("127.0.0.1", inforecord::NewRecord(),
                            [&](bool) { ended.push_back("write"); });
    m_Controller.StartRead("127.0.0.1", [&](bool) { ended.push_back("read again"); });
    EXPECT_TRUE(m_Controller.IsBusy());
    ASSERT_TRUE(m_Queue.RunUntil([&] { return ended.size() == 3; }));
    EXPECT_EQ(ended, (std::vector<std::string>{"read", "write", "read again"}));
    // Reporting idle between two waiting operations would raise this count to 2 or 3.
    EXPECT_EQ(m_View.m_nIdle, 1) << "idle once, after the last";
}

}  // namespace
