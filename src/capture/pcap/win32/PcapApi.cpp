/*
 * Looks up the capture calls in a loaded wpcap.dll and hands out one shared table of them. PcapApi
 * gets the module, lets FindPcapExports fill a local table and publishes it only when complete; a
 * lock keeps two first callers from doing this at once.
 */
#include "capture/pcap/PcapApi.h"

#include <mutex>

#include "capture/pcap/win32/PcapExports.h"
#include "platform/win32/PcapLibrary.h"

namespace {

template <typename T>
void Find(HMODULE module, const char* name, T& call, std::string& missing) {
    // Through the generic function type, which converts to and from any other without a warning.
    call = reinterpret_cast<T>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
    // Only the first absent name is kept for the error; the lookups after it still run.
    if (!call && missing.empty())
        missing = name;
}

}  // namespace

// On failure api may be partly filled, with null for each absent call, so it must not be used.
bool FindPcapExports(HMODULE module, CPcapApi& api, std::string& error) {
    std::string missing;
    Find(module, "pcap_findalldevs", api.findalldevs, missing);
    Find(module, "pcap_freealldevs", api.freealldevs, missing);
    Find(module, "pcap_create", api.create, missing);
    Find(module, "pcap_set_snaplen", api.set_snaplen, missing);
    Find(module, "pcap_set_promisc", api.set_promisc, missing);
    Find(module, "pcap_set_timeout", api.set_timeout, missing);
    Find(module, "pcap_activate", api.activate, missing);
    Find(module, "pcap_close", api.close, missing);
    Find(module, "pcap_geterr", api.geterr, missing);
    Find(module, "pcap_datalink", api.datalink, missing);
    Find(module, "pcap_compile", api.compile, missing);
    Find(module, "pcap_setfilter", api.setfilter, missing);
    Find(module, "pcap_freecode", api.freecode, missing);
    Find(module, "pcap_next_ex", api.next_ex, missing);
    Find(module, "pcap_sendpacket", api.sendpacket, missing);
    Find(module, "pcap_stats", api.stats, missing);
    Find(module, "pcap_breakloop", api.breakloop, missing);
    if (missing.empty())
        return true;
    error = "wpcap.dll lacks " + missing +
            ": install a current Npcap from https://npcap.com to capture.";
    return false;
}

const CPcapApi* PcapApi(std::string& error) {
    static std::mutex lock;
    static CPcapApi api;
    static bool bFound = false;
    std::lock_guard<std::mutex> guard(lock);
    // Set only on success, so after a failure the next call tries again. Once set, the table is
    // not written again, and callers may read it without the lock.
    if (bFound)
        return &api;
    HMODULE module = platform::PcapLibrary(error);
    if (!module)
        return nullptr;
    CPcapApi found;
    if (!FindPcapExports(module, found, error))
        return nullptr;
    api = found;
    bFound = true;
    return &api;
}
