#pragma once
// Npcap's wpcap.dll, which the capture source calls and whose presence tells whether this process
// can capture. Loaded at run time, so that the program starts without Npcap and says what is
// missing.
#include <windows.h>

#include <string>
#include <vector>

namespace platform {

// wpcap.dll for the process, loaded on first success and kept: from the places of
// PcapLibraryPaths in order. Null with error filled when none loads; a later call tries again
// (Npcap may be installed meanwhile). Safe from any thread.
HMODULE PcapLibrary(std::string& error);

// Npcap's own folder (System32\Npcap, whose Packet.dll wpcap.dll needs beside it), then the bare
// name for the system's safe search (Wine keeps its own wpcap.dll in System32).
std::vector<std::wstring> PcapLibraryPaths();

// Loads the first of paths that loads: a full path with its own folder searched for the DLLs it
// needs, a bare name through the application's folder and System32 only. Null when none loads,
// with an error that names Npcap and where to get it.
HMODULE LoadPcapLibraryFrom(const std::vector<std::wstring>& paths, std::string& error);

}  // namespace platform
