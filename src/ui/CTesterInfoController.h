#pragma once
// The tester information dialog without its windows: the 256-byte information record of the
// tester at the connect address, read into the dialog's controls and written back with the
// operator's address settings and name. The last-read and last-written records persist between
// showings.
//
// The tester is reached on the controller's own command channel, used on its worker only: the
// UI thread never waits for the network. Operations run one at a time in the order they were
// asked for; each one's channel steps run on the worker, everything else on the UI thread, to
// which the view's deliverer brings the channel results back.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "platform/JobThread.h"
#include "tester/CTesterChannel.h"
#include "tester/TesterInfoRecord.h"

class CEngine;
class CRunState;
class IOperatorNotice;

// What the controller asks of its view (UI thread).
class ITesterInfoView {
public:
    virtual ~ITesterInfoView() = default;
    // A record was read: the controls show it.
    virtual void ShowRecord(const inforecord::CInfoControls& controls) = 0;
    // The controls' values now, for a write.
    virtual inforecord::CInfoControls TakeControls() = 0;
    // Busy, progress or what may be written changed.
    virtual void StateChanged() = 0;
    // The consent to an address change of a tester without firmware support: answered(yes) when
    // the operator has answered.
    virtual void AskConsent(std::function<void(bool)> answered) = 0;
    // An operation has ended and none is waiting.
    virtual void OperationsEnded() = 0;
};

class CTesterInfoController {
public:
    static constexpr char kConsentQuestion[] =
        "This tester is not upgrade, modify the IP may cause online failure, continue or not ?";
    static constexpr char kConsentTitle[] = "Select Message";
    static constexpr char kWriteSucceeded[] = "Write data to relay tester succeed!";
    // The status line after an operation that did not succeed.
    static constexpr char kReadFailed[] = "Read data from relay tester failed!";
    static constexpr char kWriteFailed[] = "Write data to relay tester failed!";
    static constexpr char kNotReadYet[] =
        "Read data from the relay tester now online first: nothing was written!";
    // The status line while an operation runs.
    static constexpr char kReading[] = "Reading the tester information...";
    static constexpr char kWriting[] = "Writing the tester information...";
    static constexpr char kConnecting[] = "Connecting to the tester...";

    // WriteFromControls results.
    static constexpr int kWritten = 1;  // nothing to write, or written
    static constexpr int kAbandoned = 0;
    static constexpr int kFailed = -1;

    // Runs a result of the worker on the UI thread; the view queues it.
    using Deliverer = std::function<void(std::function<void()>)>;

    // port: the tester's command port (tests use their own).
    CTesterInfoController(CEngine& engine, CRunState& runState, IOperatorNotice& notice,
                          std::uint16_t port);
    ~CTesterInfoController();
    CTesterInfoController(const CTesterInfoController&) = delete;
    CTesterInfoController& operator=(const CTesterInfoController&) = delete;

    void SetView(ITesterInfoView* pView) { m_pView = pView; }
    void SetDeliverer(Deliverer deliver) { m_Deliver = std::move(deliver); }
    // Operations not begun are dropped, one under way on the channel ends first; no result is
    // delivered afterwards.
    void Shutdown();
    // No wait of the view can end any more (the application quits): operations not begun are
    // dropped and none is begun from now on.
    void EndWaits();
    bool WaitsEnded() const { return m_bWaitsEnded; }

    // Reads the record of the tester at address; done(ok) at the end. A failed read leaves the
    // controls as they are and says so.
    void StartRead(const std::string& address, std::function<void(bool)> done = {});
    // Writes record to the tester at address; done(ok) at the end.
    void StartWrite(const std::string& address, const inforecord::Record& record,
                    std::function<void(bool)> done = {});
    // Builds a record from the view's controls and writes it to the connect address when it
    // differs from the last-written record: done(kWritten, kAbandoned or kFailed).
    void StartWriteFromControls(std::function<void(int)> done = {});
    // The write button: the write from the controls, and the operator is told of its success.
    void WriteButton();

    bool IsBusy() const { return m_bBusy; }
    // The status line: what is under way, else why the last operation did not succeed.
    const std::string& StatusText() const { return m_bShowBusy ? m_strProgress : m_strOutcome; }
    // The address settings and the name may be edited.
    bool EditsEnabled() const { return !m_bShowBusy; }
    // A record read from the connect address may be written.
    bool WriteEnabled() const { return !m_bShowBusy && !m_strReadAddress.empty(); }
    const inforecord::Record& LastReadRecord() const { return m_LastRead; }
    const inforecord::Record& LastWrittenRecord() const { return m_LastWritten; }
    // The address whose whole record the controls show, empty when none: only then they may be
    // written, and only to that address.
    const std::string& ReadAddress() const { return m_strReadAddress; }
    std::string ConnectIp() const;

private:
    struct CWriteState {
        inforecord::Record record{};
        bool bConfirmed = false;  // the operator agreed to the address change
    };

    void RunExclusive(std::function<void()> start);
    void EndOperation();
    void SetBusy(bool busy, const char* progress = "");
    // Runs job on the worker, then then(result) on the UI thread; a job that throws failed.
    void RunOnChannel(std::function<bool()> job, std::function<void(bool)> then);
    void ContinueWrite(const std::shared_ptr<CWriteState>& state, std::function<void(int)> done);
    void FinishWrite(const std::function<void(int)>& done, int result,
                     const char* failure = nullptr);
    void UpdateDefaultList(const std::string& oldIp, const std::string& newIp);

    CEngine& m_Engine;
    CRunState& m_RunState;
    IOperatorNotice& m_Notice;
    ITesterInfoView* m_pView = nullptr;
    Deliverer m_Deliver;

    inforecord::Record m_LastRead;
    inforecord::Record m_LastWritten;
    bool m_bBusy = false;      // an operation runs
    bool m_bShowBusy = false;  // the controls are off and the status line shows the progress
    bool m_bWaitsEnded = false;
    std::atomic<bool> m_bClosing{false};
    std::deque<std::function<void()>> m_Waiting;
    std::string m_strReadAddress;
    std::string m_strProgress;
    std::string m_strOutcome;  // why the last operation did not succeed, else empty

    CTesterChannel m_Channel;  // used on the worker only
    platform::CJobThread m_Worker{"tester channel"};
};
