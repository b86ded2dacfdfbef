#pragma once
// The tester information dialog: shows a tester's 256-byte information record and
// writes the address settings and the name back. Modeless, created once by the operation view and
// only shown and hidden afterwards; the last-read and last-written records persist in between.
//
// It renders its CTesterInfoController and hands it the operator's input; the controller reaches
// the tester on its worker, so the UI thread never waits for the network. The synchronous forms
// keep the UI thread serving events while they wait.
#include <QDialog>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tester/TesterInfoRecord.h"
#include "ui/CTesterInfoController.h"

class CEngine;
class CRunState;
class IOperatorNotice;
class QLineEdit;
class QMessageBox;

namespace Ui {
class RWDeviceFlashDlg;
}

class CRWDeviceFlashDlg : public QDialog, private ITesterInfoView {
    Q_OBJECT
public:
    using C = CTesterInfoController;
    static constexpr QPoint kPosition{300, 300};
    static constexpr const char* kConsentQuestion = C::kConsentQuestion;
    static constexpr const char* kConsentTitle = C::kConsentTitle;
    static constexpr const char* kWriteSucceeded = C::kWriteSucceeded;
    static constexpr const char* kReadFailed = C::kReadFailed;
    static constexpr const char* kWriteFailed = C::kWriteFailed;
    static constexpr const char* kNotReadYet = C::kNotReadYet;
    static constexpr int kWritten = C::kWritten;
    static constexpr int kAbandoned = C::kAbandoned;
    static constexpr int kFailed = C::kFailed;

    // port: the tester's command port (tests use their own).
    CRWDeviceFlashDlg(CEngine& engine, CRunState& runState, IOperatorNotice& notice,
                      std::uint16_t port = 6802, QWidget* parent = nullptr);
    ~CRWDeviceFlashDlg() override;

    CTesterInfoController& Controller() { return m_Controller; }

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
    void StartRead(const std::string& address, std::function<void(bool)> done = {}) {
        m_Controller.StartRead(address, std::move(done));
    }
    void StartWrite(const std::string& address, const inforecord::Record& record,
                    std::function<void(bool)> done = {}) {
        m_Controller.StartWrite(address, record, std::move(done));
    }
    void StartWriteFromControls(std::function<void(int)> done = {}) {
        m_Controller.StartWriteFromControls(std::move(done));
    }

    bool IsBusy() const { return m_Controller.IsBusy(); }
    const inforecord::Record& LastReadRecord() const { return m_Controller.LastReadRecord(); }
    const inforecord::Record& LastWrittenRecord() const { return m_Controller.LastWrittenRecord(); }
    // The consent question while it waits for the operator, else null.
    QMessageBox* ConsentQuestion() const;
    // The address whose whole record the controls show, empty when none: only then they may be
    // written, and only to that address.
    const std::string& ReadAddress() const { return m_Controller.ReadAddress(); }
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

    // ITesterInfoView
    void ShowRecord(const inforecord::CInfoControls& c) override;
    inforecord::CInfoControls TakeControls() override;
    void StateChanged() override;
    void AskConsent(std::function<void(bool)> answered) override;
    void OperationsEnded() override { emit Idle(); }

    template <typename R>
    R WaitFor(const std::function<void(std::function<void(R)>)>& start, R whenGone);
    // The application is quitting: no wait of ours can end any more, so none is begun, the
    // question goes and the operations not begun are dropped.
    void EndWaits();

    // Controls and member texts.
    std::array<CTextControl*, 13> TextControls();
    void PushTexts();
    void PullTexts();

    std::unique_ptr<Ui::RWDeviceFlashDlg> m_pUi;
    CTesterInfoController m_Controller;
    // Member texts of 1036, 1037, 1033, 1032, 1031, 1029, 1028 and the MAC edits 1022..1027.
    CTextControl m_Name, m_Rights, m_Sn, m_Model, m_MulticastPort, m_OnlinePort, m_Version;
    std::array<CTextControl, 6> m_Mac;
    QPointer<QMessageBox> m_pQuestion;
};
