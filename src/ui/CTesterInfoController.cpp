/*
 * Reads and writes a tester's information record as chains of short steps that alternate between
 * the UI thread and one worker. A Start method gives its first step to RunExclusive, which runs it
 * or puts it in the queue; channel work goes through RunOnChannel, and its result returns through
 * the deliverer to the next step. A chain has to finish in EndOperation, which begins the next
 * waiting operation; one that did not would leave the controller busy and the queue standing. The
 * deliverer must be set before the first operation, because without it no continuation runs.
 */
#include "ui/CTesterInfoController.h"

#include <mutex>
#include <optional>
#include <span>

#include "common/AddressText.h"
#include "common/OperatorNotice.h"
#include "common/RunState.h"
#include "engine/CEngine.h"
#include "platform/ThreadTopLevel.h"

CTesterInfoController::CTesterInfoController(CEngine& engine, CRunState& runState,
                                             IOperatorNotice& notice, std::uint16_t port)
    : m_Engine(engine),
      m_RunState(runState),
      m_Notice(notice),
      m_LastRead(inforecord::NewRecord()),
      m_LastWritten(inforecord::NewRecord()),
      m_Channel(port) {}

CTesterInfoController::~CTesterInfoController() {
    Shutdown();
}

void CTesterInfoController::Shutdown() {
    m_Waiting.clear();
    // Set before Stop, so a job that finishes while the worker is being stopped sees it and
    // delivers nothing. It is atomic because the worker reads it.
    m_bClosing.store(true);
    m_Worker.Stop();
}

void CTesterInfoController::EndWaits() {
    // Clearing the queue drops what waits now; the flag makes RunExclusive refuse what comes
    // later. The done callbacks of dropped operations are not called, while an operation already
    // running goes on to its end.
    m_bWaitsEnded = true;
    m_Waiting.clear();
}

std::string CTesterInfoController::ConnectIp() const {
    return m_RunState.GetConnectIP();
}

// ---- operations ----

void CTesterInfoController::RunExclusive(std::function<void()> start) {
    if (m_bWaitsEnded)
        return;
    if (m_bBusy) {
        m_Waiting.push_back(std::move(start));
        return;
    }
    m_bBusy = true;
    start();
}

void CTesterInfoController::EndOperation() {
    // m_bBusy stays true from one operation to the next. With A running and B and C waiting, A's
    // end starts B, B's end starts C, and only C's end reports OperationsEnded.
    if (!m_Waiting.empty()) {
        // Taken out of the queue before it runs: an operation can end within its own first step,
        // and that nested EndOperation must find the following entry, not this one again.
        std::function<void()> next = std::move(m_Waiting.front());
        m_Waiting.pop_front();
        next();
        return;
    }
    m_bBusy = false;
    SetBusy(false);
    if (m_pView)
        m_pView->OperationsEnded();
}

void CTesterInfoController::SetBusy(bool busy, const char* progress) {
    // Separate from m_bBusy: this one drives the controls and the status line, while m_bBusy keeps
    // operations apart.
    m_bShowBusy = busy;
    m_strProgress = busy ? progress : "";
    if (m_pView)
        m_pView->StateChanged();
}

void CTesterInfoController::RunOnChannel(std::function<bool()> job,
                                         std::function<void(bool)> then) {
    m_Worker.Post([this, job = std::move(job), then = std::move(then)] {
        // A job that throws counts as failed; its continuation still runs.
        bool result = false;
        platform::RunCaught("tester channel", [&] { result = job(); });
        // Checked after the job, so a shutdown that began while the job ran still holds back its
        // result.
        if (!m_bClosing.load() && m_Deliver)
            m_Deliver([then, result] { then(result); });
    });
}

void CTesterInfoController::StartRead(const std::string& address, std::function<void(bool)> done) {
    RunExclusive([this, address, done = std::move(done)] {
        m_strOutcome.clear();
        SetBusy(true, kReading);
        // Shared by the job and its continuation: the worker fills it, and the UI thread reads it
        // only after the job has ended. m_LastRead thus stays untouched by a failed read.
        auto record = std::make_shared<inforecord::Record>();
        RunOnChannel([this, address,
                      record] { return inforecord::ReadRecord(m_Channel, address, record.get()); },
                     [this, address, record, done](bool ok) {
                         if (ok) {
                             m_LastRead = *record;
                             if (m_pView)
                                 m_pView->ShowRecord(inforecord::DecodeControls(*record));
                             // This is what permits a write from the controls, and only to this
                             // same address.
                             m_strReadAddress = address;
                         } else {
                             // What the controls show is no record of this tester.
                             m_strReadAddress.clear();
                             m_strOutcome = kReadFailed;
                         }
                         // Called while the operation still counts as running, so an operation
                         // that done asks for joins the end of the queue. The same holds for
                         // writes.
                         if (done)
                             done(ok);
                         EndOperation();
                     });
    });
}

void CTesterInfoController::StartWrite(const std::string& address, const inforecord::Record& record,
                                       std::function<void(bool)> done) {
    // address and record are copied into the step, so a write that has to wait sends what the
    // caller passed. m_LastWritten is not touched here; only a write from the controls updates it.
    RunExclusive([this, address, record, done = std::move(done)] {
        m_strOutcome.clear();
        SetBusy(true, kWriting);
        RunOnChannel(
            [this, address, record] { return inforecord::WriteRecord(m_Channel, address, record); },
            [this, done](bool ok) {
                if (!ok)
                    m_strOutcome = kWriteFailed;
                if (done)
                    done(ok);
                EndOperation();
            });
    });
}

void CTesterInfoController::StartWriteFromControls(std::function<void(int)> done) {
    // A write that waited in the queue takes the controls and the connect address when its turn
    // comes, not when it was asked for.
    RunExclusive([this, done = std::move(done)] {
        m_strOutcome.clear();
        // The values are taken now; what is typed while the tester is reached does not count.
        const std::optional<inforecord::CInfoControls> controls =
            m_pView ? std::optional(m_pView->TakeControls()) : std::nullopt;
        const std::string address = m_RunState.GetConnectIP();
        // Controls that show no whole record of this tester (a failed read, the factory values,
        // another tester's record) must not overwrite its record.
        if (m_strReadAddress.empty() || m_strReadAddress != address || !controls) {
            FinishWrite(done, kFailed, kNotReadYet);
            return;
        }
        auto state = std::make_shared<CWriteState>();
        state->record = inforecord::EncodeControls(*controls);
        SetBusy(true, kConnecting);
        RunOnChannel([this, address] { return m_Channel.Connect(address, true); },
                     [this, state, done](bool connected) {
                         if (!connected) {
                             FinishWrite(done, kFailed, kWriteFailed);
                             return;
                         }
                         const std::array<std::uint8_t, 4> newIp = inforecord::IpOf(state->record);
                         // m_LastRead is the record read from this address, and no other read can
                         // replace it meanwhile because operations exclude each other.
                         if (newIp == inforecord::IpOf(m_LastRead)) {
                             ContinueWrite(state, done);
                             return;
                         }
                         // Set before ContinueWrite compares records, so the mark is part of the
                         // comparison. If address A was read and B written, a second press still
                         // finds B different from A, sets the mark again, matches m_LastWritten
                         // and sends nothing.
                         state->record[inforecord::kOffIpChange] = 1;
                         const std::array<std::uint8_t, 6> boundMac = m_Engine.Tables().BoundMac();
                         if (!inforecord::NeedsConsentForAddressChange(boundMac, FormatIp(newIp))) {
                             ContinueWrite(state, done);
                             return;
                         }
                         // Nothing is written while the question waits for its answer.
                         SetBusy(true, "");
                         // The operation stays open until the operator answers, so others queue
                         // behind the question.
                         m_pView->AskConsent([this, state, done](bool yes) {
                             if (!yes) {
                                 // Goes through the worker because the channel is used nowhere
                                 // else; kAbandoned is reported after that step and leaves the
                                 // status line empty.
                                 RunOnChannel(
                                     [this] { return m_Channel.Connect("", false); },
                                     [this, done](bool) { FinishWrite(done, kAbandoned); });
                                 return;
                             }
                             // Only an address change the operator agreed to reaches the default
                             // list; one that needed no consent leaves this false.
                             state->bConfirmed = true;
                             ContinueWrite(state, done);
                         });
                     });
    });
}

void CTesterInfoController::ContinueWrite(const std::shared_ptr<CWriteState>& state,
                                          std::function<void(int)> done) {
    // An identical record counts as written without being sent, so done hears kWritten.
    if (state->record == m_LastWritten) {
        RunOnChannel([this] { return m_Channel.Connect("", false); },
                     [this, done](bool) { FinishWrite(done, kWritten); });
        return;
    }
    const inforecord::Record record = state->record;
    SetBusy(true, kWriting);
    RunOnChannel(
        [this, record] {
            // The send result is kept across the following Connect, whose own result does not
            // count.
            const bool sent = inforecord::SendRecord(m_Channel, record);
            m_Channel.Connect("", false);
            return sent;
        },
        [this, state, done](bool sent) {
            if (!sent) {
                FinishWrite(done, kFailed, kWriteFailed);
                return;
            }
            // Must come before m_LastWritten is replaced: it supplies the old address, and
            // afterwards old and new would be the same.
            if (state->bConfirmed)
                UpdateDefaultList(FormatIp(inforecord::IpOf(m_LastWritten)),
                                  FormatIp(inforecord::IpOf(state->record)));
            // Reached only after a successful send, so a failed record still differs from
            // m_LastWritten and is sent again on the next try.
            m_LastWritten = state->record;
            FinishWrite(done, kWritten);
        });
}

void CTesterInfoController::FinishWrite(const std::function<void(int)>& done, int result,
                                        const char* failure) {
    // Set before EndOperation, whose StateChanged call lets the view fetch the new status line.
    // Without a failure text the outcome stays empty, as the operation's start left it.
    if (failure)
        m_strOutcome = failure;
    if (done)
        done(result);
    EndOperation();
}

void CTesterInfoController::UpdateDefaultList(const std::string& oldIp, const std::string& newIp) {
    m_Engine.Tables().ChangeDefaultAddress(oldIp, newIp);
}

void CTesterInfoController::WriteButton() {
    // Success alone brings a notice: a failure shows in the status line, and an abandoned write
    // passes silently.
    StartWriteFromControls([this](int result) {
        if (result == kWritten)
            m_Notice.Tell(kWriteSucceeded);
        // The end of the operation enables the button again.
    });
}
