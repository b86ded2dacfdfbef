#pragma once
// The link to the test program: the shared memory "ZentrimaxMem", the link
// thread that polls its link area every 100 ms and turns commands into view messages, and the
// read-change-write-back cycles through which this program's threads change the area.
//
// The link-area lock serialises the cycles of this program. A write-back writes only the bytes
// its writer changed, and each only while the area still holds the value read: a byte that the
// test program wrote in between is never overwritten with a stale copy.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Event.h"
#include "platform/SharedMemory.h"
#include "tester/ITestProgramLink.h"
#include "wire/LinkArea.h"

class IOperatorNotice;

// What the link needs of the program around it (the composition root). Called on the link thread.
class ILinkHost {
public:
    virtual ~ILinkHost() = default;
    // The program has started its control center (the link thread idles until then).
    virtual bool HasOperationView() = 0;
    // Queued to the UI thread; never blocks.
    virtual void PostViewMessage(unsigned msg) = 0;
    // The device list dialog exists and the engine asks for list refreshes.
    virtual bool DeviceListRefreshWanted() = 0;
    // The WM_USER+206 reaction (the engine's subnet check), run directly on the link thread for
    // command 3.
    virtual int CheckBoundTesterSubnet() = 0;
    // The Com_Sub value of the test program's configuration (0: the link acts on commands).
    virtual int ComSub() = 0;
};

class CZentrimaxLink : public ITestProgramLink {
public:
    static constexpr unsigned kPollMs = 100;
    static constexpr unsigned kNoViewPollMs = 500;
    static constexpr unsigned kRefreshPostMs = 1000;
    static constexpr unsigned kStopWaitMs = 1500;
    static constexpr char kLinkFailedMessage[] =
        "Relay tester can't build the connection with Zentrimax!";

    // shmName is "/ZentrimaxMem" in the program; tests give their own. A failure of the area or
    // of the thread is told to the operator through notice.
    CZentrimaxLink(ILinkHost& host, IOperatorNotice& notice,
                   std::string shmName = linkarea::kSharedMemoryName);
    ~CZentrimaxLink() override;
    CZentrimaxLink(const CZentrimaxLink&) = delete;
    CZentrimaxLink& operator=(const CZentrimaxLink&) = delete;

    // Creates or opens the shared memory and maps it. On failure the operator is told through
    // the pending message; the link thread is then never started.
    bool OpenLinkArea();
    bool IsLinkAreaOpen() const;

    // Starts the link thread unless it runs; false when the area is not mapped or the thread
    // could not be started (the latter tells the operator).
    bool StartLinkThread() override;
    bool IsLinkThreadRunning() const override { return m_bThreadRunning.load() != 0; }
    // The stop of the engine: ask, then wait for the thread's end event.
    void RequestLinkThreadStop() override;
    bool WaitLinkThreadStop(unsigned timeoutMs) override;
    // Asks, then waits for the thread's end (its owner's shutdown). Not from the link thread.
    void StopLinkThread();

    // One read-change-write-back cycle: change edits a fresh copy of the area under the link
    // lock (it must not call out or wait). false when the area is not mapped.
    bool UpdateLinkArea(const std::function<void(linkarea::LinkBytes&)>& change);
    bool SetWordCenter(std::uint8_t value) override;
    bool SetAliveMark() override;
    bool SetWordZentrimax(std::uint8_t value) override;

    // The area as last read or written by this program (the binding line of the operation view
    // shows it).
    linkarea::LinkBytes CurrentCopy() const;

    // Set while the test program says it works with the tester; the engine and the device list
    // then leave the bound tester alone.
    bool IsZentrimaxWorking() const override { return m_bZentrimaxWorking.load() != 0; }
    void SetZentrimaxWorking(bool working) override { m_bZentrimaxWorking.store(working ? 1 : 0); }

private:
    void LinkThreadProc();
    // The link thread's polling loop, until the stop; LinkThreadProc adds the exit path.
    void LinkLoop();
    // Sleeps up to ms, returning early when the stop is asked.
    void WaitForStop(unsigned ms);
    linkarea::LinkBytes ReadAreaLocked() const;
    // Writes value at offset if the area still holds expected; returns the byte the area holds.
    std::uint8_t CompareAndWriteLocked(std::size_t offset, std::uint8_t expected,
                                       std::uint8_t value);
    // The link thread's poll: the area and the last-seen copy it is compared with.
    void ReadLinkArea(linkarea::LinkBytes* pRead, linkarea::LinkBytes* pLastSeen);
    // Its acknowledgement, written back in a second cycle after the pass acted.
    void WriteBackPass(const linkarea::LinkBytes& read, const linkarea::LinkPass& pass);

    ILinkHost& m_Host;
    IOperatorNotice& m_Notice;
    const std::string m_strShmName;
    platform::CSharedMemory m_Shm;

    mutable std::mutex m_LinkLock;
    linkarea::LinkBytes m_CurrentCopy;
    // The area as it was after the last handled change, and after this program's own writes:
    // the link thread reacts to the test program's changes only, so this program's own 0 in
    // WordZentrimax before it ends is never "acknowledged" away. Kept across restarts of the
    // thread, so the first poll of the first thread counts as a change.
    linkarea::LinkBytes m_LastSeenCopy;
    // Bytes this program wrote since the link thread's last read; its write-back leaves them.
    std::array<bool, linkarea::kLinkAreaSize> m_OwnWrites{};
    std::atomic<int> m_bZentrimaxWorking{0};

    std::mutex m_ThreadLock;  // start and join of the thread object
    std::thread m_Thread;
    std::atomic<int> m_bThreadRunning{0};
    std::atomic<int> m_bStopLink{0};
    std::mutex m_StopLock;
    std::condition_variable m_StopCond;
    platform::CAutoResetEvent m_evLinkDone;
};
