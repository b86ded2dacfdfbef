#pragma once
// The tester information dialog: shows a tester's 256-byte information record and
// writes the address settings and the name back. Modeless, created once by the operation view and
// only shown and hidden afterwards; the last-read and last-written records persist in between.
//
// The tester is reached on the dialog's own command channel, which lives on a thread of its own:
// the UI thread never waits for the network. Operations run one at a time in the order they were
// asked for; each one's steps run in order, its channel steps on the channel thread, everything
// that touches a control or asks the operator on the UI thread. The synchronous forms keep the UI
// thread serving events while they wait.
#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "tester/CTesterChannel.h"
#include "tester/TesterInfoRecord.h"

class CEngine;
class QLineEdit;
class QMessageBox;

namespace Ui {
class RWDeviceFlashDlg;
}

class CRWDeviceFlashDlg : public QDialog {
    Q_OBJECT
public:
    static constexpr QPoint kPosition{300, 300};
    static constexpr char kConsentQuestion[] =
        "This tester is not upgrade, modify the IP may cause online failure, continue or not ?";
    static constexpr char kConsentTitle[] = "Select Message";
    static constexpr char kWriteSucceeded[] = "Write data to relay tester succeed!";
    // The dialog's status line after an operation that did not succeed.
    static constexpr char kReadFailed[] = "Read data from relay tester failed!";
    static constexpr char kWriteFailed[] = "Write data to relay tester failed!";
    static constexpr char kNotReadYet[] =
        "Read data from the relay tester now online first: nothing was written!";

    // WriteFromControls results.
    static constexpr int kWritten = 1;  // nothing to write, or written
    static constexpr int kAbandoned = 0;
    static constexpr int kFailed = -1;

    // pEngine null: the application's engine, looked up when needed. port: the tester's command
    // port (tests use their own).
    explicit CRWDeviceFlashDlg(QWidget* parent = nullptr, CEngine* pEngine = nullptr,
                               std::uint16_t port = 6802);
    ~CRWDeviceFlashDlg() override;

    // Reads the record of the tester at address and shows it; false (controls unchanged, the
    // status line says so) when the tester could not be reached or did not answer with a whole
    // record.
    bool ReadTesterInfo(const std::string& address);
    // Writes record to the tester at address; true when the whole record went out.
    bool WriteTesterInfo(const std::string& address, const inforecord::Record& record);
    // Builds a record from the controls and writes it to the connect address when it differs
    // from the last-written record: kWritten, kAbandoned (the operator declined the address
    // change) or kFailed (also when the controls do not show a record read from the connect
    // address; the status line says why).
    int WriteFromControls();
    // Shows the dialog topmost at (300, 300) and reads the record of the tester at the connect
    // address into it; returns when the read has ended. Always true.
    bool ShowAndRead();

    // The same operations without waiting; done runs on the UI thread at the end.
    void StartRead(const std::string& address, std::function<void(bool)> done = {});
    void StartWrite(const std::string& address, const inforecord::Record& record,
                    std::function<void(bool)> done = {});
    void StartWriteFromControls(std::function<void(int)> done = {});

    bool IsBusy() const { return m_bBusy; }
    const inforecord::Record& LastReadRecord() const { return m_LastRead; }
    const inforecord::Record& LastWrittenRecord() const { return m_LastWritten; }
    // The consent question while it waits for the operator, else null.
    QMessageBox* ConsentQuestion() const;
    // The address whose whole record the controls show, empty when none: only then they may be
    // written, and only to that address.
    const std::string& ReadAddress() const { return m_strReadAddress; }
    // The status line: what is under way, else why the last operation did not succeed.
    QString StatusText() const;

signals:
    // Emitted on the UI thread when an operation has ended and none is waiting.
    void Idle();

private:
    struct CTextControl {
        QLineEdit* pEdit = nullptr;
        std::string strValue;  // the member text, as bytes of the record
    };
    struct CWriteState;

    CEngine* Engine() const;
    void OnWriteButton();

    // Operations: one at a time, the next one starts when the current one has ended.
    void RunExclusive(std::function<void()> start);
    void EndOperation();
    void SetBusy(bool busy, const QString& progress = {});
    // Runs job on the channel thread, then then(result) on the UI thread.
    void RunOnChannel(std::function<bool()> job, std::function<void(bool)> then);
    void ChannelThreadProc();
    // On the UI thread: the ends of the channel jobs that have run, in their order.
    Q_INVOKABLE void RunChannelResults();
    template <typename R>
    R WaitFor(const std::function<void(std::function<void(R)>)>& start, R whenGone);
    // The application is quitting: no wait of ours can end any more, so none is begun, the
    // question goes and the operations not begun are dropped.
    void EndWaits();

    // Controls and member texts.
    std::array<CTextControl*, 13> TextControls();
    void PushTexts();
    void PullTexts();
    void ShowRecord(const inforecord::Record& record);
    inforecord::CInfoControls TakeControls() const;
    void AskConsent(std::function<void(bool)> answered);
    void ContinueWrite(const std::shared_ptr<CWriteState>& state, std::function<void(int)> done);
    void FinishWrite(const std::function<void(int)>& done, int result,
                     const char* failure = nullptr);
    void UpdateDefaultList(const std::string& oldIp, const std::string& newIp);

    std::unique_ptr<Ui::RWDeviceFlashDlg> m_pUi;
    inforecord::Record m_LastRead;
    inforecord::Record m_LastWritten;
    CTesterChannel m_Channel;  // used on the channel thread only
    // Member texts of 1036, 1037, 1033, 1032, 1031, 1029, 1028 and the MAC edits 1022..1027.
    CTextControl m_Name, m_Rights, m_Sn, m_Model, m_MulticastPort, m_OnlinePort, m_Version;
    std::array<CTextControl, 6> m_Mac;

    CEngine* m_pEngine;
    // The channel thread and its jobs. Jobs and their ends change threads only under the lock, so
    // what a job hands on is seen whole on the other side.
    struct CChannelJob {
        std::function<bool()> work;
        std::function<void(bool)> then;
        bool bResult = false;
    };
    std::mutex m_JobsLock;
    std::condition_variable m_JobsReady;
    std::deque<CChannelJob> m_Jobs;     // waiting for the channel thread
    std::deque<CChannelJob> m_Results;  // run, waiting for the UI thread
    bool m_bStopChannel = false;
    std::thread m_ChannelThread;
    bool m_bBusy = false;
    bool m_bWaitsEnded = false;  // set for good once the application quits
    std::deque<std::function<void()>> m_Waiting;
    QPointer<QMessageBox> m_pQuestion;
    std::string m_strReadAddress;
    QString m_strOutcome;  // why the last operation did not succeed, else empty
};
