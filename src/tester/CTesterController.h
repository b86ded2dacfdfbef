#pragma once
// The controller of the tester that the test program uses: whether a tester runs its application
// (TryConnect, with the program-image download for a silent one), and the registry value and
// configuration file shared with the test program. The composition root owns the one the engine
// uses.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/RunState.h"
#include "tester/CTesterChannel.h"
#include "tester/ITesterAccess.h"

class CTesterController : public ITesterAccess {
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

    // runState: where ReadQvaConfig puts Com_Sub and Com_Mode. port: the tester's command port
    // (tests use their own).
    explicit CTesterController(CRunState& runState, std::uint16_t port = 6802);

    // 0: not reachable; 1: the tester's application answers; 2: it was silent, the program image
    // was loaded and now runs. Leaves the channel closed.
    int TryConnect(std::span<const std::uint8_t, 4> address);
    int TryConnect(const std::string& ip) override;
    void CancelExchanges() override { m_Channel.CancelExchanges(); }
    // Downloads "Hex/dhcp.hex" under the application directory on the open channel.
    bool LoadDhcpProgram();

    // "DeviceIP" in the registry store; never 0.0.0.0.
    bool WriteDeviceIP(std::span<const std::uint8_t, 4> address);
    bool WriteDeviceIP(const std::string& ip) override;
    std::string ReadDeviceIP();
    // Reads Com_Sub and Com_Mode of "cfg/QVA.CFG" into the run state; returns Com_Sub.
    int ReadQvaConfig() override;

    CTesterChannel& Channel() { return m_Channel; }
    void SetTiming(const Timing& timing) { m_Timing = timing; }

private:
    CRunState& m_RunState;
    CTesterChannel m_Channel;
    Timing m_Timing;
};

// The number after key in the test program's configuration text: the leading decimal part of
// the text between the key and the next ";". 0 when the key is absent; previous when no ";"
// follows it.
int ParseQvaValue(std::string_view text, std::string_view key, int previous);
