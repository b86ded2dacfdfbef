// The PC-change offer: a typed tester without a real MAC in another subnet leads to one question
// per change of the tester's address, proposing the tester's subnet for the PC; only "Confirm" on
// that very question changes the PC's card, on the dialog's worker, while the operator is told
// that it runs and how it ended. The card is the fake adapter layer's.
#include <QMetaObject>
#include <thread>

#include "device_list_fixture.h"
#include "ui/qt/CMessageDlg.h"

namespace {

using devicelist::DeviceListTest;
using devicelist::WaitFor;

// Puts a tester into the engine's tables, triggers the subnet repair and follows the offer to its
// end: the question recorded by the fake view, the pending change held by the dialog, the answer
// given on a real CMessageDlg, the calls made on the fake adapter and the result signalled by
// PcChangeFinished. A device-changed mark arms the offer and asking uses it up, so a test that
// wants a second question must set the mark again. The change runs on a worker and its result
// returns through the event loop, hence the waits.
const std::string kQuestion = CRelayListDlg::kPcChangeQuestion;

class DeviceListRepair : public DeviceListTest {
protected:
    void SetUp() override {
        DeviceListTest::SetUp();
        AddCard("192.168.1.7", "255.255.255.0", "192.168.1.1");
        m_pDialog->SetMessageDialog(&m_Message);
        connect();
    }
    void connect() {
        // Results are kept in order of arrival, so tests can check how many changes ran as well as
        // how they ended: 1 for a change made, 0 for one refused.
        QObject::connect(m_pDialog.get(), &CRelayListDlg::PcChangeFinished, m_pDialog.get(),
                         [this](int result) { m_Results.push_back(result); });
    }

    // A tester known only by the address typed for it, as "Use the IP address" leaves it.
    void PlaceholderTesterAt(const std::string& ip, const std::string& mask,
                             const std::string& gateway, bool bMark = true) {
        {
            // The placeholder stands for a MAC that is not known. With a real MAC the same call
            // moves the tester instead of asking about the PC, as a later test shows.
            m_pEngine->Tables().SetBoundMac(kPlaceholderMac);
            // The published record is read, changed in three fields and stored again, so the rest
            // of it stays as it was.
            CTesterState state = m_pEngine->Tables().PublishedRecord();
            std::array<std::uint8_t, 4> bytes{};
            ParseAddressText(ip, bytes);
            std::copy(bytes.begin(), bytes.end(), state.begin() + testerstate::kIp);
            ParseAddressText(mask, bytes);
            std::copy(bytes.begin(), bytes.end(), state.begin() + testerstate::kMask);
            ParseAddressText(gateway, bytes);
            std::copy(bytes.begin(), bytes.end(), state.begin() + testerstate::kGateway);
            m_pEngine->Tables().SetPublishedRecord(state);
        }
        // One of the conditions for the offer: the address was chosen by hand. NoTypedAddress sets
        // it back to 0 to show that no question follows.
        m_pEngine->RunState().m_nManualSelect.store(1);
        if (bMark)
            m_pDialog->MarkDeviceChanged();
    }

    // The operator answers the message on screen.
    void Answer(const std::string& text, bool confirm) {
        // Puts the text on screen before answering, because the dialog judges an answer by the
        // message it belongs to. Passing another text is how a test answers something other than
        // the question.
        m_Message.ShowMessage(QString::fromStdString(text));
        if (confirm)
            m_Message.accept();
        else
            m_Message.reject();
    }

    std::vector<CFakeAdapterCall> Calls() { return m_pAdapters->Calls(); }
    // Counts every question since the start of the test, because the fake view does not clear its
    // messages. A second offer therefore shows as 2.
    int Questions() {
        const auto messages = m_View.Messages();
        return static_cast<int>(std::count(messages.begin(), messages.end(), kQuestion));
    }

    CMessageDlg m_Message;
    std::vector<int> m_Results;
};

TEST_F(DeviceListRepair, ATypedAddressInAnotherSubnetAsksAndConfirmMovesThePc) {
    ShowList();
    m_pDialog->AddressBox()->setText("10.1.1.7");
    m_pDialog->UseTypedAddress();
    ASSERT_EQ(Questions(), 1);
    EXPECT_TRUE(m_pDialog->HasPendingPcChange());
    EXPECT_FALSE(m_pDialog->DeviceChanged()) << "the mark is consumed by the offer";
    EXPECT_TRUE(Calls().empty()) << "nothing changes before the answer";

    Answer(kQuestion, true);
    ASSERT_TRUE(WaitFor([&] { return !m_Results.empty(); }));
    EXPECT_EQ(m_Results, std::vector<int>{1});
    // The operator saw the change run and end.
    EXPECT_EQ(m_View.Messages(),
              (std::vector<std::string>{kQuestion, CRelayListDlg::PcChangingMessage("10.1.1.8"),
                                        CRelayListDlg::PcChangedMessage("10.1.1.8")}));
    const auto calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].strOperation, "SetStaticAddresses");
    // Host numbers equal: the PC takes the tester's plus one, with the tester's mask and gateway.
    EXPECT_EQ(calls[0].values, std::vector<std::string>{"10.1.1.8/255.255.255.0"});
    EXPECT_EQ(calls[1].values, std::vector<std::string>{"10.1.1.1/1"});
    EXPECT_EQ(calls[2].strOperation, "SetDnsServers");
    EXPECT_EQ(calls[2].values, std::vector<std::string>{"0.0.0.0"});
    EXPECT_FALSE(m_pDialog->HasPendingPcChange());
    EXPECT_EQ(Questions(), 1);
}

TEST_F(DeviceListRepair, CancelKeepsThePcAndTheQuestionWaitsForTheNextAddressChange) {
    PlaceholderTesterAt("10.1.1.7", "255.255.255.0", "10.1.1.1");
    // The call returns 0 although an offer was made, because nothing has been repaired yet; that
    // depends on the answer.
    EXPECT_EQ(m_pDialog->RepairSubnet(true), 0);
    ASSERT_EQ(Questions(), 1);
    Answer(kQuestion, false);
    EXPECT_FALSE(m_pDialog->HasPendingPcChange());
    // The worker would have queued a change; give it its chance to show up.
    EXPECT_FALSE(WaitFor([&] { return !m_Results.empty(); }, 300));
    EXPECT_TRUE(Calls().empty());

    EXPECT_EQ(m_pDialog->RepairSubnet(true), 0);
    EXPECT_EQ(Questions(), 1) << "asked once per change of the tester's address";
    // Setting the mark is enough for a new question, even though the tester's address is the same
    // as before.
    m_pDialog->MarkDeviceChanged();
    m_pDialog->RepairSubnet(true);
    EXPECT_EQ(Questions(), 2);
}

TEST_F(DeviceListRepair, OnlyTheAnswerToTheQuestionItselfActs) {
    PlaceholderTesterAt("10.1.1.7", "255.255.255.0", "10.1.1.1");
    m_pDialog->RepairSubnet(true);
    // A newer message replaced the question on screen: its answer is not the question's.
    Answer("Write data to relay tester succeed!", true);
    EXPECT_FALSE(WaitFor([&] { return !m_Results.empty(); }, 300));
    EXPECT_TRUE(Calls().empty());
    // An answer to some other message must leave the offer waiting, so that the operator can still
    // confirm it when the question is shown again.
    EXPECT_TRUE(m_pDialog->HasPendingPcChange());
    Answer(kQuestion, true);
    ASSERT_TRUE(WaitFor([&] { return !m_Results.empty(); }));
    EXPECT_EQ(Calls().size(), 3u);
    // Confirming the question again without a new offer changes nothing more.
    Answer(kQuestion, true);
    // Waits for a second result because the first is already in the list. A change that must not
    // happen can only be given time to appear, here 300 ms.
    EXPECT_FALSE(WaitFor([&] { return m_Results.size() > 1; }, 300));
    EXPECT_EQ(Calls().size(), 3u);
}

TEST_F(DeviceListRepair, ARefusedChangeIsReported) {
    // Makes the first of the three adapter calls fail, so the change ends with result 0 and the
    // operator is asked to do it by hand.
    m_pAdapters->Refuse("SetStaticAddresses", EAdapterError::AccessDenied);
    PlaceholderTesterAt("10.1.1.7", "255.255.255.0", "10.1.1.1");
    m_pDialog->RepairSubnet(true);
    Answer(kQuestion, true);
    ASSERT_TRUE(WaitFor([&] { return !m_Results.empty(); }));
    EXPECT_EQ(m_Results, std::vector<int>{0});
    EXPECT_EQ(m_View.Messages(),
              (std::vector<std::string>{kQuestion, CRelayListDlg::PcChangingMessage("10.1.1.8"),
                                        "The change of IP is failed,please modify it manually!"}));
}

struct HostCase {
    const char* name;
    // The PC's address before the change, the tester's address, and the address expected for the
    // PC, without its mask.
    const char* card;
    const char* tester;
    const char* proposed;
};

void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceListRepairHost : public DeviceListRepair,
                             public testing::WithParamInterface<HostCase> {};

TEST_P(DeviceListRepairHost, ThePcKeepsItsHostNumberUnlessTheTesterHasIt) {
    const HostCase& c = GetParam();
    // The fixture's card has a fixed address, so each case adds a second one with its own and
    // selects it as index 1.
    m_pAdapters->AddAdapter({"eth1 Ethernet adapter (e1000e)",
                             "eth1",
                             "52:54:00:12:34:57",
                             {c.card},
                             {"255.255.255.0"},
                             {"192.168.1.1"},
                             false});
    m_pEngine->m_AdapterInventory.EnumerateAdapters();
    m_pEngine->m_nSelectedAdapter.store(1);
    m_pEngine->m_AdapterInventory.SelectAdapter(false, 1);
    PlaceholderTesterAt(c.tester, "255.255.0.0", "10.1.0.1");
    m_pDialog->RepairSubnet(true);
    Answer(kQuestion, true);
    ASSERT_TRUE(WaitFor([&] { return !m_Results.empty(); }));
    const auto calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].values, std::vector<std::string>{std::string(c.proposed) + "/255.255.0.0"});
}

// Last numbers 20 and 7 differ, so the PC keeps 20. With 7 on both sides it takes 7 + 1 = 8. With
// 254 on both sides the next number would be 255, so it takes 253.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceListRepairHost,
    testing::Values(HostCase{"OwnHostNumber", "192.168.1.20", "10.1.1.7", "10.1.1.20"},
                    HostCase{"SameHostNumber", "192.168.1.7", "10.1.1.7", "10.1.1.8"},
                    // .255 is the subnet's broadcast address: the host below is taken instead.
                    HostCase{"SameHostNumberAtTheTop", "192.168.1.254", "10.1.1.254",
                             "10.1.1.253"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each case switches off exactly one of the four conditions and keeps the other three, so a
// question that still appears points to the condition that is not checked.
struct NoOfferCase {
    const char* name;
    bool interactive;
    int manualSelect;
    bool marked;
    bool view;
};

void PrintTo(const NoOfferCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceListNoOffer : public DeviceListRepair,
                          public testing::WithParamInterface<NoOfferCase> {};

TEST_P(DeviceListNoOffer, NoQuestionUnlessEveryConditionHolds) {
    const NoOfferCase& c = GetParam();
    PlaceholderTesterAt("10.1.1.7", "255.255.255.0", "10.1.1.1", c.marked);
    // Overrides the 1 that PlaceholderTesterAt has just stored; the mark was already passed to it
    // as an argument.
    m_pEngine->RunState().m_nManualSelect.store(c.manualSelect);
    if (!c.view)
        m_pEngine->SetViewBridge(nullptr);
    EXPECT_EQ(m_pDialog->RepairSubnet(c.interactive), 0);
    // Attached again so that the engine is in its usual state for the checks and the teardown.
    m_pEngine->SetViewBridge(&m_View);
    EXPECT_EQ(Questions(), 0);
    EXPECT_FALSE(m_pDialog->HasPendingPcChange());
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceListNoOffer,
                         testing::Values(NoOfferCase{"NotInteractive", false, 1, true, true},
                                         NoOfferCase{"NoTypedAddress", true, 0, true, true},
                                         NoOfferCase{"AddressUnchanged", true, 1, false, true},
                                         NoOfferCase{"NoOperationView", true, 1, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceListRepair, ARealMacMovesTheTesterInsteadOfAsking) {
    PlaceholderTesterAt("10.1.1.7", "255.255.255.0", "10.1.1.1");
    // Replaces the placeholder and leaves everything else in place, so the MAC alone decides which
    // side is moved.
    m_pEngine->Tables().SetBoundMac({0x02, 0x00, 0x00, 0x00, 0x00, 0x0a});
    EXPECT_EQ(m_pDialog->RepairSubnet(true), 1);
    EXPECT_EQ(Questions(), 0);
    EXPECT_EQ(LastRequest().type, search::SEARCH_SET_ADDRESS);
    // The tester is given an address in the card's subnet that is not the card's own 192.168.1.7.
    EXPECT_EQ(FormatIp(LastRequest().address), "192.168.1.2");
}

TEST_F(DeviceListRepair, TheLinkThreadAsksThroughThePendingMessageOnly) {
    PlaceholderTesterAt("10.1.1.7", "255.255.255.0", "10.1.1.1");
    int result = -1;
    // The UI thread sits in join() while this runs, so RepairSubnet must not wait for it: a call
    // that needed the event loop or the answer would hang the test. The join also makes it safe to
    // read the result afterwards.
    std::thread link([&] { result = m_pDialog->RepairSubnet(true); });
    link.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Questions(), 1);
    EXPECT_FALSE(m_Message.isVisible()) << "the view shows it, on the UI thread";
    Answer(kQuestion, true);
    EXPECT_TRUE(WaitFor([&] { return !m_Results.empty(); }));
}

}  // namespace
