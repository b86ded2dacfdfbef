/*
 * Hands out one constant table of the linked libpcap functions.
 */
#include "capture/pcap/PcapApi.h"

const CPcapApi* PcapApi(std::string&) {
    // Must follow CPcapApi's field order: set_snaplen, set_promisc and set_timeout share a type,
    // so a swap would still compile.
    static const CPcapApi api{
        pcap_findalldevs, pcap_freealldevs, pcap_create,   pcap_set_snaplen, pcap_set_promisc,
        pcap_set_timeout, pcap_activate,    pcap_close,    pcap_geterr,      pcap_datalink,
        pcap_compile,     pcap_setfilter,   pcap_freecode, pcap_next_ex,     pcap_sendpacket,
        pcap_stats,       pcap_breakloop,
    };
    return &api;
}
