#include "capture/pcap/PcapReadWait.h"

#include "platform/WakeUp.h"

bool PreparePcapReading(const CPcapApi&, pcap_t*, char*) {
    // Reads block for the read time (Npcap honours it) and a stop breaks them: the driver's
    // event and descriptor calls are missing or abort under Wine.
    return true;
}

void BreakPcapRead(const CPcapApi& api, pcap_t* p) {
    api.breakloop(p);
}

CPcapReadWait::CPcapReadWait(const CPcapApi&, pcap_t*) {}

ICaptureReader::ReadResult CPcapReadWait::AfterEmptyRead(const platform::CWakeUp& wake) {
    // The read itself waited (or was broken by a stop): only the wake-up is left to look at.
    return wake.WaitReadable(-1, 0) == platform::CWakeUp::WaitResult::Woken
               ? ICaptureReader::ReadResult::Woken
               : ICaptureReader::ReadResult::Idle;
}
