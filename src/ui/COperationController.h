#pragma once
// What the operation view does, without its widgets: the reactions to the view messages 201..209,
// the connection test, the connect-address change with the clients that wait for it, and the
// texts the view shows (binding line, monitor state, card details). The Qt view forwards its
// buttons and messages here and does only the widget work that IOperationViewActions names.
//
// Everything but the address worker runs on the UI thread.
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

class CEngine;
class CZentrimaxLink;
class ITesterAccess;

// The widget work of the operation view: the dialogs it shows and the hop back onto the UI thread.
class IOperationViewActions {
public:
    virtual ~IOperationViewActions() = default;
    virtual void ShowTesterList() = 0;      // 201
    virtual void ShowCardList() = 0;        // 202
    virtual void ShowTesterInfo() = 0;      // 203
    virtual void RefreshDeviceList() = 0;   // 204
    virtual void ShowPendingMessage() = 0;  // 205
    // Runs work on the UI thread later; dropped when the view has gone.
    virtual void QueueOnUiThread(std::function<void()> work) = 0;
};

class COperationController {
public:
    using CDone = std::function<void(std::intptr_t)>;

    // Button 1045 and message 209: the PC's address for a tester at the factory address.
    static constexpr char kConnectIp[] = "192.168.1.121";
    static constexpr char kConnectMask[] = "255.255.255.0";
    static constexpr char kConnectGateway[] = "192.168.1.1";
    static constexpr char kConnectSucceeded[] = "联机成功！";
    static constexpr char kConnectFailed[] = "联机失败！";

    COperationController(IOperationViewActions& view, CEngine& engine, ITesterAccess& testers,
                         const CZentrimaxLink& link);
    // Waits for an address change under way (a card left half-configured is worse than the wait);
    // its result is dropped.
    virtual ~COperationController();
    COperationController(const COperationController&) = delete;
    COperationController& operator=(const COperationController&) = delete;

    // The reaction to a view message; answer gets its result: at once, or for 209 when the
    // address change has finished. Unknown messages answer 0.
    void OnViewMessage(unsigned msg, CDone answer);

    // 206: the engine's subnet check of the bound tester.
    virtual int CheckBoundTesterSubnet();
    // 207 (1, after a search query) and 208 (0): the bound tester's records in use or idle.
    virtual void MarkBoundTesterInUse(int state);
    // 1047 and 207: a search query on the open card.
    virtual void SendSearchQuery();
    // 1045 and 209: the PC's card gets the fixed connect address. The change runs on the address
    // worker (the network manager and a DHCP client to stop can take many seconds); done, when
    // given, gets its result on the UI thread. A request while a change runs gets that change's
    // result: the address asked for is always the same.
    virtual void SetConnectAddress(CDone done);
    // Waits for an address change under way to end. A subclass that replaces ApplyConnectAddress
    // calls it in its destructor.
    void WaitForAddressWorker();

    // 1070: the cards read again and the first one chosen; the card box: the card picked there
    // (the running capture stays on its card until the card is opened again). A configuration
    // file that refuses the choice is reported; the choice holds for this run.
    void SelectFirstCard();
    void SelectCard(int index);

    // 1009: probes the bound tester with the default-address probe paused; the box's text.
    std::string TestConnect();
    // 1072, 1006 and 1003: the texts of the boxes.
    std::string BindingInformationLine() const;
    std::string MonitorStateText() const;
    std::string CardDetailsText() const;

protected:
    // The connect-address change itself, on the address worker: SetStaticAddress's result.
    virtual int ApplyConnectAddress();

private:
    // Back on the UI thread after the address worker: hands the result to every waiter.
    void FinishConnectAddress(std::intptr_t result);

    IOperationViewActions& m_View;
    CEngine& m_Engine;
    ITesterAccess& m_Testers;
    const CZentrimaxLink& m_Link;

    // The address worker: one change at a time, joined before the controller goes. The waiters
    // and the running mark are the UI thread's alone.
    std::thread m_AddressThread;
    bool m_bAddressChangeRunning = false;
    std::vector<CDone> m_AddressWaiters;
};
