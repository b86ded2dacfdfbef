#pragma once
// The tester information dialog: shows a tester's 256-byte information record and writes the
// address settings and the name back. Modeless and topmost, created once by the operation view
// and only shown and hidden afterwards; the last-read and last-written records persist in
// between.
//
// It renders its CTesterInfoController and hands it the operator's input; the controller reaches
// the tester on its worker, so the UI thread never waits for the network. The synchronous forms
// keep the UI thread's messages running while they wait.
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "tester/TesterInfoRecord.h"
#include "ui/CTesterInfoController.h"
#include "ui/win32/CDialogWindow.h"

class CEngine;
class CRunState;
class IOperatorNotice;

class CRWDeviceFlashDlg : public CDialogWindow, private ITesterInfoView {
public:
    using C = CTesterInfoController;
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
                      std::uint16_t port = 6802, HWND parent = nullptr);
    ~CRWDeviceFlashDlg() override;

    CTesterInfoController& Controller() { return m_Controller; }

    // Reads the record of the tester at address and shows it; false (controls unchanged, the
    // status line says so) when the tester could not be reached or did not answer with a whole
    // record.
    bool ReadTesterInfo(const std::string& address);
    // Writes record to the tester at address; true when the whole record went out.
    bool WriteTesterInfo(const std::string& address, const inforecord::Record& record);
    // Builds a record from the controls and writes it to the connect address when it differs
    // from the last-written record: kWritten, kAbandoned or kFailed.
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
    // The consent question's window while it waits for the operator, else null.
    HWND ConsentQuestion() const { return m_hQuestion; }
    const std::string& ReadAddress() const { return m_Controller.ReadAddress(); }
    // The status line as shown.
    std::string StatusText() const;

    // Called on the UI thread when an operation has ended and none is waiting.
    void SetIdleListener(std::function<void()> listener) { m_Idle = std::move(listener); }

protected:
    void OnInitDialog() override;
    bool OnCommand(int controlId, int notifyCode, HWND control) override;

private:
    struct CTextControl {
        int nControlId = 0;
        std::string strValue;  // the member text, as bytes of the record
    };

    // ITesterInfoView
    void ShowRecord(const inforecord::CInfoControls& c) override;
    inforecord::CInfoControls TakeControls() override;
    void StateChanged() override;
    void AskConsent(std::function<void(bool)> answered) override;
    void OperationsEnded() override;

    template <typename R>
    R WaitFor(const std::function<void(std::function<void(R)>)>& start, R whenGone);

    std::array<CTextControl*, 13> TextControls();
    void PushTexts();
    void PullTexts();

    CTesterInfoController m_Controller;
    CTextControl m_Name{1036, {}}, m_Rights{1037, {}}, m_Sn{1033, {}}, m_Model{1032, {}},
        m_MulticastPort{1031, {}}, m_OnlinePort{1029, {}}, m_Version{1028, {}};
    std::array<CTextControl, 6> m_Mac{
        {{1022, "00"}, {1023, "00"}, {1024, "00"}, {1025, "00"}, {1026, "00"}, {1027, "00"}}};
    HWND m_hQuestion = nullptr;
    std::function<void()> m_Idle;
};
