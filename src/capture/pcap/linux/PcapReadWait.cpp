#include "capture/pcap/PcapReadWait.h"

#include <algorithm>

#include "platform/Clock.h"
#include "platform/WakeUp.h"

namespace {

// How long the capture thread may block between reads. On Linux (TPACKET_V3) the kernel hands a
// block of frames over, and wakes a poll on the descriptor, once the block fills or the read time
// has passed since the block was opened: a lone frame waits at most the read time without our
// own time-out. Where libpcap asks for one, or gives no descriptor, the thread wakes that often.
int CaptureWaitMs(pcap_t* p, int fd) {
    if (fd < 0)
        return kPcapReadTimeoutMs;
    const timeval* required = pcap_get_required_select_timeout(p);
    if (!required)
        return -1;
    const long long ms = static_cast<long long>(required->tv_sec) * 1000 +
                         (static_cast<long long>(required->tv_usec) + 999) / 1000;
    return static_cast<int>(std::clamp<long long>(ms, 1, kPcapReadTimeoutMs));
}

}  // namespace

bool PreparePcapReading(const CPcapApi&, pcap_t* p, char* errbuf) {
    // Non-blocking reads, and the reader blocks in a poll of the descriptor and its wake-up: a
    // blocking read on Linux does not return after the timeout when no frame arrives, and the
    // capture thread must see its stop.
    return pcap_setnonblock(p, 1, errbuf) == 0;
}

void BreakPcapRead(const CPcapApi&, pcap_t*) {
    // Reads never block here: the poll ends on the wake-up.
}

CPcapReadWait::CPcapReadWait(const CPcapApi&, pcap_t* p)
    : m_nFd(pcap_get_selectable_fd(p)), m_nWaitMs(CaptureWaitMs(p, m_nFd)) {}

ICaptureReader::ReadResult CPcapReadWait::AfterEmptyRead(const platform::CWakeUp& wake) {
    // A descriptor that keeps saying "ready" with nothing to read must not spin the thread: it
    // then waits the read time for the wake-up alone, as a plain poll loop would.
    const bool bPause = m_bReadyWithoutFrame;
    const platform::CWakeUp::WaitResult wait =
        wake.WaitReadable(bPause ? -1 : m_nFd, bPause ? kPcapReadTimeoutMs : m_nWaitMs);
    m_bReadyWithoutFrame = wait == platform::CWakeUp::WaitResult::Ready;
    if (wait == platform::CWakeUp::WaitResult::Woken)
        return ICaptureReader::ReadResult::Woken;
    if (wait == platform::CWakeUp::WaitResult::Error)
        platform::SleepMs(kPcapReadTimeoutMs);
    return ICaptureReader::ReadResult::Idle;
}
