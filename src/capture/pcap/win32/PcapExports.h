#pragma once
// The capture source's calls looked up in a loaded wpcap.dll.
#include <windows.h>

#include <string>

#include "capture/pcap/PcapApi.h"

// Fills api from module; false when an export is missing, with an error naming it and Npcap.
bool FindPcapExports(HMODULE module, CPcapApi& api, std::string& error);
