#pragma once
// How the capture thread waits for frames and how a stop ends that wait. On Linux the device
// reads without blocking and the reader polls its descriptor beside the wake-up. On Windows the
// read blocks in the driver for the read time, and another thread ends it with pcap_breakloop
// (under Wine a blocking read on an idle link does not return at its time-out at all).
#include "capture/ICaptureSource.h"
#include "capture/pcap/PcapApi.h"

namespace platform {
class CWakeUp;
}

constexpr int kPcapReadTimeoutMs = 10;

// Readies an activated handle for its reader; false with errbuf filled when it refuses.
bool PreparePcapReading(const CPcapApi& api, pcap_t* p, char* errbuf);
// Ends a read blocked in the driver at once; the next read then returns without a frame. Safe
// from any thread, beside a read in progress.
void BreakPcapRead(const CPcapApi& api, pcap_t* p);

// One reader's wait between reads that gave no frame. Used by the reader's thread only.
class CPcapReadWait {
public:
    CPcapReadWait(const CPcapApi& api, pcap_t* p);
    // After a read without a frame: Woken when the wake-up is raised, else Idle once the next
    // read may find a frame.
    ICaptureReader::ReadResult AfterEmptyRead(const platform::CWakeUp& wake);
    // After a read that gave a frame: the wait that said "ready" was right.
    void AfterFrame() { m_bReadyWithoutFrame = false; }

private:
    // Linux only: the device's descriptor (-1: none), the longest wait, and whether the last
    // wait said "ready" and the read then found nothing.
    int m_nFd = -1;
    int m_nWaitMs = kPcapReadTimeoutMs;
    bool m_bReadyWithoutFrame = false;
};
