#pragma once
// The operation view's controller with its reactions watched, for the tests of both views: each
// reaction notes its call; with pass-through off it does nothing more (209 then answers 55), with
// it on it runs as in the program. The PC's address change can be replaced.
#include <functional>
#include <string>
#include <utility>

#include "app/CTolvarControlApp.h"
#include "tester/ITesterAccess.h"
#include "ui/COperationController.h"

// What the watched controller reports to and reads from: the test's view.
class CControllerWatch {
public:
    virtual ~CControllerWatch() = default;
    virtual void Note(const std::string& call) = 0;
    bool bPassThrough = false;
    int nSubnetResult = 0;
};

class CWatchedController : public COperationController {
public:
    CWatchedController(IOperationViewActions& view, CControllerWatch& watch,
                       CTolvarControlApp& root, ITesterAccess& testers)
        : COperationController(view, root.Engine(), testers, root.Link()), m_Watch(watch) {}
    ~CWatchedController() override { WaitForAddressWorker(); }

    int CheckBoundTesterSubnet() override {
        m_Watch.Note("CheckBoundTesterSubnet");
        return m_Watch.bPassThrough ? COperationController::CheckBoundTesterSubnet()
                                    : m_Watch.nSubnetResult;
    }
    void MarkBoundTesterInUse(int state) override {
        m_Watch.Note("MarkBoundTesterInUse(" + std::to_string(state) + ")");
        if (m_Watch.bPassThrough)
            COperationController::MarkBoundTesterInUse(state);
    }
    void SendSearchQuery() override {
        m_Watch.Note("SendSearchQuery");
        if (m_Watch.bPassThrough)
            COperationController::SendSearchQuery();
    }
    void SetConnectAddress(CDone done) override {
        m_Watch.Note("SetConnectAddress");
        if (m_Watch.bPassThrough)
            COperationController::SetConnectAddress(std::move(done));
        else if (done)
            done(55);
    }
    std::function<int()> addressChange;  // replaces the PC's address change when set

protected:
    // Runs on the address worker.
    int ApplyConnectAddress() override {
        return addressChange ? addressChange() : COperationController::ApplyConnectAddress();
    }

private:
    CControllerWatch& m_Watch;
};
