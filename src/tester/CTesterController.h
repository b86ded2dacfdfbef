#pragma once
// The operation view's controller for the tester that the test program uses: whether a tester
// runs its application (TryConnect, with the program-image download for a silent one), and the
// registry value, configuration file and in-use mark shared with the test program.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "tester/CTesterChannel.h"

class CEngine;

class CTesterController {
public:
    // TryConnect's windows. Polling stops once a whole window has passed since it began.
    struct Timing {
        unsigned probeWindowMs = 3000;    // status word 128 (more than 2 whole seconds)
        unsigned settleMs = 500;          // after a download, before the program is asked
        unsigned programWindowMs = 3000;  // status word 1029
    };
    static constexpr char kQvaConfigPath[] = "cfg/QVA.CFG";
    static constexpr char kHexProgramPath[] = "Hex/dhcp.hex";
    // The test program's file is small; anything beyond this is not read.
    static constexpr std::size_t kMaxQvaConfigBytes = 1u << 20;

    // pEngine null: the application's engine, looked up when needed. port: the tester's command
    // port (tests use their own).
    explicit CTesterController(CEngine* pEngine = nullptr, std::uint16_t port = 6802);

    // 0: not reachable; 1: the tester's application answers; 2: it was silent, the program image
    // was loaded and now runs. Leaves the channel closed.
    int TryConnect(std::span<const std::uint8_t, 4> address);
    // Downloads "Hex/dhcp.hex" under the application directory on the open channel.
    bool LoadDhcpProgram();

    // "DeviceIP" in the registry store; never 0.0.0.0.
    bool WriteDeviceIP(std::span<const std::uint8_t, 4> address);
    std::string ReadDeviceIP();
    // Reads Com_Sub and Com_Mode of "cfg/QVA.CFG" into the application; returns Com_Sub.
    int ReadQvaConfig();
    // Sets m_nStatus of every tester record whose MAC is the bound MAC; true.
    bool MarkBoundTesterInUse(int state);

    CTesterChannel& Channel() { return m_Channel; }
    void SetTiming(const Timing& timing) { m_Timing = timing; }

private:
    CEngine* Engine() const;

    CEngine* m_pEngine;
    CTesterChannel m_Channel;
    Timing m_Timing;
};

// The number after key in the test program's configuration text: the leading decimal part of
// the text between the key and the next ";". 0 when the key is absent; previous when no ";"
// follows it.
int ParseQvaValue(std::string_view text, std::string_view key, int previous);
