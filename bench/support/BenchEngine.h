#pragma once
// The engine as the benchmarks drive it: configuration in a temporary folder, the adapter layer's
// in-memory provider with one wired card (192.168.1.10/24, gateway .1), no threads, no capture, no
// view. Nothing reaches the machine's network: requests find no open capture and the neighbour
// resolution of a new binding is a no-op.
#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

#include "engine/CEngine.h"
#include "netcfg/CFakeAdapterConfig.h"

namespace benchengine {

using Bytes = std::vector<std::uint8_t>;
using Mac = std::array<std::uint8_t, 6>;
using Ip = std::array<std::uint8_t, 4>;

inline constexpr Mac kPcMac{0x02, 0x00, 0x00, 0x00, 0x00, 0x0A};
inline constexpr Ip kPcIp{192, 168, 1, 10};

// Tester k (0-based) of a crowd: MAC 02:00:00:01:kh:kl, address 192.168.2.(k+1) for k < 250.
Mac TesterMac(int k);
Ip TesterIp(int k);
// The lower-case MAC text the tables hold.
std::string TesterMacText(int k);
// Tester k's search reply as captured: Ethernet, IPv4, UDP 5100 -> 3915, 320-byte payload.
Bytes TesterReplyFrame(int k, std::uint8_t status = 0);

class CBenchEngine : public CEngine {
protected:
    void ResolveNeighbour(const std::array<std::uint8_t, 4>&) override {}
};

// A temporary application folder with the configuration file, the fake adapter provider with the
// PC's card, and an engine on them with that card chosen. Removed in reverse order.
class CBenchSetup {
public:
    CBenchSetup();
    ~CBenchSetup();
    CBenchSetup(const CBenchSetup&) = delete;
    CBenchSetup& operator=(const CBenchSetup&) = delete;

    CBenchEngine& Engine() { return *m_pEngine; }
    // Makes testers 0..count-1 known the way the capture thread does: one reply each.
    void AddTesters(int count);
    // Gives every record its full life again (between cycles of an aging benchmark).
    void RenewLives();

private:
    std::filesystem::path m_Home;
    std::shared_ptr<CFakeAdapterConfig> m_pAdapters = std::make_shared<CFakeAdapterConfig>();
    std::unique_ptr<CBenchEngine> m_pEngine;
};

// Feeds one frame through HandleFrame with a capture header of its length.
int Feed(CEngine& engine, const Bytes& frame);

}  // namespace benchengine
