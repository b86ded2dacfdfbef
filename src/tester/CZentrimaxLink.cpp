/*
 * Polls a memory area shared with the test program, turns its commands into view messages or a
 * direct subnet check, and writes the acknowledgement back. A pass reads under m_LinkLock, acts
 * with the lock free, then takes it again to write; m_OwnWrites and m_LastSeenCopy carry what
 * other threads of this program wrote in that gap. The area must be open before StartLinkThread. A
 * stop is a flag plus m_StopCond, confirmed by m_evLinkDone or a join.
 */
#include "tester/CZentrimaxLink.h"

#include <atomic>
#include <chrono>
#include <system_error>

#include "common/OperatorNotice.h"
#include "platform/Clock.h"
#include "platform/ThreadTopLevel.h"
#include "wire/ViewMessages.h"

using namespace linkarea;

namespace {

// The test program writes the same bytes from its own process: every access to the mapped area
// is a single-byte atomic, so neither side ever sees a torn or stale value.
std::uint8_t LoadByte(std::uint8_t* p) {
    return std::atomic_ref<std::uint8_t>(*p).load(std::memory_order_acquire);
}

}  // namespace

CZentrimaxLink::CZentrimaxLink(ILinkHost& host, IOperatorNotice& notice, std::string shmName)
    : m_Host(host),
      m_Notice(notice),
      m_strShmName(std::move(shmName)),
      m_CurrentCopy(InitialLinkCopy()),
      m_LastSeenCopy(InitialLinkCopy()) {}

CZentrimaxLink::~CZentrimaxLink() {
    StopLinkThread();
}

void CZentrimaxLink::StopLinkThread() {
    RequestLinkThreadStop();
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    if (m_Thread.joinable())
        m_Thread.join();
}

bool CZentrimaxLink::OpenLinkArea() {
    bool ok;
    {
        std::lock_guard<std::mutex> lock(m_LinkLock);
        ok = m_Shm.IsOpen() || m_Shm.Open(m_strShmName, kSharedMemorySize);
    }
    if (!ok) {
        m_Notice.Tell(kLinkFailedMessage);
    }
    return ok;
}

bool CZentrimaxLink::IsLinkAreaOpen() const {
    std::lock_guard<std::mutex> lock(m_LinkLock);
    return m_Shm.IsOpen();
}

// Each byte is atomic but the copy is not one snapshot: the test program does not take m_LinkLock
// and may write between two bytes. The area must be mapped.
LinkBytes CZentrimaxLink::ReadAreaLocked() const {
    LinkBytes bytes{};
    for (std::size_t i = 0; i < kLinkAreaSize; ++i)
        bytes[i] = LoadByte(m_Shm.Data() + i);
    return bytes;
}

std::uint8_t CZentrimaxLink::CompareAndWriteLocked(std::size_t offset, std::uint8_t expected,
                                                   std::uint8_t value) {
    std::atomic_ref<std::uint8_t> byte(m_Shm.Data()[offset]);
    // On failure expected receives the value the other side wrote; that value stays.
    if (byte.compare_exchange_strong(expected, value, std::memory_order_acq_rel))
        return value;
    return expected;
}

bool CZentrimaxLink::UpdateLinkArea(const std::function<void(LinkBytes&)>& change) {
    std::lock_guard<std::mutex> lock(m_LinkLock);
    if (!m_Shm.IsOpen())
        return false;
    LinkBytes read = ReadAreaLocked();
    LinkBytes edited = read;
    change(edited);
    for (std::size_t i = 0; i < kLinkAreaSize; ++i) {
        if (edited[i] == read[i])
            continue;
        std::uint8_t wanted = edited[i];
        // Say the byte was read as 0 and change set it to 3. If the area still holds 0, it becomes
        // 3 and is recorded as this program's own. If the test program has put 5 there, 5 stays
        // and goes into m_CurrentCopy, but is not recorded, so the link thread can still see it as
        // a change.
        edited[i] = CompareAndWriteLocked(i, read[i], wanted);
        if (edited[i] == wanted) {
            m_OwnWrites[i] = true;
            m_LastSeenCopy[i] = wanted;
        }
    }
    m_CurrentCopy = edited;
    return true;
}

bool CZentrimaxLink::SetWordCenter(std::uint8_t value) {
    return UpdateLinkArea([value](LinkBytes& b) { b[kOffWordCenter] = value; });
}

bool CZentrimaxLink::SetAliveMark() {
    return UpdateLinkArea([](LinkBytes& b) { b[kOffAliveMark] = kAlive; });
}

bool CZentrimaxLink::SetWordZentrimax(std::uint8_t value) {
    return UpdateLinkArea([value](LinkBytes& b) { b[kOffWordZentrimax] = value; });
}

LinkBytes CZentrimaxLink::CurrentCopy() const {
    std::lock_guard<std::mutex> lock(m_LinkLock);
    return m_CurrentCopy;
}

void CZentrimaxLink::ReadLinkArea(LinkBytes* pRead, LinkBytes* pLastSeen) {
    std::lock_guard<std::mutex> lock(m_LinkLock);
    m_CurrentCopy = ReadAreaLocked();
    // Cleared in the same locked step as the read, so that at write-back the flags mark just what
    // this program wrote after it.
    m_OwnWrites.fill(false);
    *pRead = m_CurrentCopy;
    *pLastSeen = m_LastSeenCopy;
}

void CZentrimaxLink::WriteBackPass(const LinkBytes& read, const LinkPass& pass) {
    std::lock_guard<std::mutex> lock(m_LinkLock);
    // If 3 was read and the pass answers 0, a 4 written meanwhile makes the exchange fail and
    // stays. The last-seen copy still gets the 0, so the next poll finds 4 against 0, a new
    // change.
    for (const auto& [offset, value] : pass.writes)
        if (!m_OwnWrites[offset] && read[offset] != value)
            CompareAndWriteLocked(offset, read[offset], value);
    m_CurrentCopy = ReadAreaLocked();
    LinkBytes seen = ApplyWrites(read, pass);
    // What this program wrote during the pass is newer than the pass's own view.
    for (std::size_t i = 0; i < kLinkAreaSize; ++i)
        if (m_OwnWrites[i])
            seen[i] = m_LastSeenCopy[i];
    m_LastSeenCopy = seen;
}

bool CZentrimaxLink::StartLinkThread() {
    {
        std::lock_guard<std::mutex> lock(m_ThreadLock);
        if (m_bThreadRunning.load())
            return true;
        if (!IsLinkAreaOpen())
            return false;
        if (m_Thread.joinable())
            m_Thread.join();  // it has left its loop already
        m_bStopLink.store(0);
        // A command left from before this thread is not a request to it.
        SetWordZentrimax(kNoCommand);
        // An end signal left by the previous thread would make the next WaitLinkThreadStop return
        // at once.
        m_evLinkDone.Reset();
        // Set before the thread exists: a thread that ended quickly would otherwise have its own 0
        // overwritten by this 1.
        m_bThreadRunning.store(1);
        try {
            m_Thread = std::thread(&CZentrimaxLink::LinkThreadProc, this);
            return true;
        } catch (const std::system_error&) {
            m_bThreadRunning.store(0);
        }
    }
    m_Notice.Tell(kLinkFailedMessage);
    return false;
}

void CZentrimaxLink::RequestLinkThreadStop() {
    {
        // The lock keeps the store from falling between WaitForStop's test of the flag and its
        // sleep, where the notify would be lost.
        std::lock_guard<std::mutex> lock(m_StopLock);
        m_bStopLink.store(1);
    }
    m_StopCond.notify_all();
}

bool CZentrimaxLink::WaitLinkThreadStop(unsigned timeoutMs) {
    if (!m_bThreadRunning.load())
        return true;
    return m_evLinkDone.Wait(timeoutMs) || !m_bThreadRunning.load();
}

void CZentrimaxLink::WaitForStop(unsigned ms) {
    std::unique_lock<std::mutex> lock(m_StopLock);
    m_StopCond.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bStopLink.load(); });
}

void CZentrimaxLink::LinkThreadProc() {
    // A pass that throws is reported; the loop starts over after the usual pause.
    while (!m_bStopLink.load())
        if (!platform::RunCaught("link", [this] { LinkLoop(); }))
            WaitForStop(kPollMs);
    m_bStopLink.store(0);
    // Cleared before the event is set, so a waiter that it wakes finds the thread no longer marked
    // as running.
    m_bThreadRunning.store(0);
    m_evLinkDone.Set();
}

void CZentrimaxLink::LinkLoop() {
    std::uint64_t lastRefreshPost = platform::TickCount();
    std::uint64_t lastGateCheck = lastRefreshPost;
    while (!m_bStopLink.load()) {
        if (!m_Host.HasOperationView()) {
            WaitForStop(kNoViewPollMs);
            continue;
        }
        std::uint64_t now = platform::TickCount();
        // lastRefreshPost moves only when a message is posted, so after a quiet spell the first
        // wanted refresh goes out on the next pass.
        if (now - lastRefreshPost > kRefreshPostMs && m_Host.DeviceListRefreshWanted()) {
            m_Host.PostViewMessage(WM_REFRESH_DEVICE_LIST);
            lastRefreshPost = now;
        }

        LinkBytes read{};
        LinkBytes lastSeen{};
        ReadLinkArea(&read, &lastSeen);
        bool gateDue = now - lastGateCheck > kStartStopGateMs;
        LinkPass pass = DecideLinkPass(read, lastSeen, m_Host.ComSub(), gateDue);
        if (!pass.handled) {
            WaitForStop(kPollMs);
            continue;
        }

        switch (pass.command) {
            case kCmdCheckSubnet:
                SetZentrimaxWorking(true);
                m_Host.CheckBoundTesterSubnet();
                break;
            case kCmdShowTesterList:
                m_Host.PostViewMessage(WM_SHOW_DEVICE_LIST);
                break;
            case kCmdShowCardList:
                m_Host.PostViewMessage(WM_SHOW_CARD_LIST);
                break;
            case kCmdTesterInfo:
                m_Host.PostViewMessage(WM_SHOW_TESTER_INFO);
                break;
            default:
                break;
        }
        // The gate timer restarts only if the pass made the check; a due check that was left out
        // stays due.
        if (pass.gateChecked)
            lastGateCheck = now;
        if (pass.working == WorkingChange::Set)
            SetZentrimaxWorking(true);
        else if (pass.working == WorkingChange::Clear)
            SetZentrimaxWorking(false);

        // If a host call above throws, this step is skipped and the last-seen copy stays as it
        // was, so the restarted loop meets the same command again.
        WriteBackPass(read, pass);
        WaitForStop(kPollMs);
    }
}
