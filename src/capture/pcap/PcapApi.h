#pragma once
// The capture driver's calls that the capture source makes, as this platform reaches them: linked
// on Linux; on Windows looked up in Npcap's wpcap.dll, loaded when first needed, so that the
// program starts and says what is missing when Npcap is not installed.
#include <pcap/pcap.h>

#include <string>

struct CPcapApi {
    decltype(&pcap_findalldevs) findalldevs = nullptr;
    decltype(&pcap_freealldevs) freealldevs = nullptr;
    decltype(&pcap_create) create = nullptr;
    decltype(&pcap_set_snaplen) set_snaplen = nullptr;
    decltype(&pcap_set_promisc) set_promisc = nullptr;
    decltype(&pcap_set_timeout) set_timeout = nullptr;
    decltype(&pcap_activate) activate = nullptr;
    decltype(&pcap_close) close = nullptr;
    decltype(&pcap_geterr) geterr = nullptr;
    decltype(&pcap_datalink) datalink = nullptr;
    decltype(&pcap_compile) compile = nullptr;
    decltype(&pcap_setfilter) setfilter = nullptr;
    decltype(&pcap_freecode) freecode = nullptr;
    decltype(&pcap_next_ex) next_ex = nullptr;
    decltype(&pcap_sendpacket) sendpacket = nullptr;
    decltype(&pcap_stats) stats = nullptr;
    decltype(&pcap_breakloop) breakloop = nullptr;
};

// The driver's calls; null when the driver cannot be loaded, with error saying what to install.
// The calls stay valid for the life of the process.
const CPcapApi* PcapApi(std::string& error);
