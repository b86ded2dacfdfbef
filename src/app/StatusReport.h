#pragma once
// The running program's state as another program asks for it (tolvar-center --status): the
// chosen card, the bound tester, WordCenter and the tester table, as text or as one JSON object.
#include <string>
#include <string_view>
#include <vector>

class CEngine;

struct CStatusTester {
    std::string strName;
    std::string strIp;
    std::string strModel;
    std::string strSn;
    std::string strMac;
    int nStatus = 0;  // 1 in use by a test program, 0 idle
    int bAlive = 0;
};

struct CStatusSnapshot {
    bool bEngine = false;  // false: nothing below is known
    int nSelectedAdapter = -1;
    std::string strCardName;
    std::string strCardDevice;  // the interface name
    std::string strCardIp;
    std::string strCardMac;
    std::string strBoundIp;
    std::string strBoundMac;
    int bBound = 0;
    std::string strConnectIp;
    int nWordCenter = -1;  // -1 when the link area is not open
    int nDeviceCount = 0;
    bool bCaptureRunning = false;
    std::vector<CStatusTester> testers;
    // Default addresses where a tester answers the command channel but not the search.
    std::vector<std::string> flaggedDefaults;
};

// Copies the state under the engine's own locks; safe from any thread while the engine lives.
CStatusSnapshot CollectStatus(const CEngine* pEngine, int nWordCenter);

// Lines of "key: value" and a table of testers. Texts that came from the network are shown with
// control characters replaced, so a tester's name cannot drive the reader's terminal.
std::string RenderStatusText(const CStatusSnapshot& snapshot);
// One JSON object (RFC 8259) on one line, ending in a newline.
std::string RenderStatusJson(const CStatusSnapshot& snapshot);

// The text as a JSON string literal, quotes included: '"', '\\' and control characters escaped,
// bytes that are not valid UTF-8 replaced by U+FFFD.
std::string JsonString(std::string_view text);
