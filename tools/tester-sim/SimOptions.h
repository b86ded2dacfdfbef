// Command line of tester-sim.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "SimWire.h"

namespace tsim {

// Fault modes for tests; several may be given.
enum EFault : unsigned {
    kFaultNone = 0,
    kFaultNeverAnswer = 1u << 0,  // accept-never-answer: read and log frames, answer nothing
    kFaultShort = 1u << 1,        // answer-short: half of each answer
    kFaultGarbage = 1u << 2,      // answer-garbage: right length, pseudo-random bytes
    kFaultLong = 1u << 3,         // answer-long: each answer followed by unasked bytes
    kFaultReset = 1u << 4,        // reset-mid-exchange: half an answer, then a TCP reset
    kFaultFlood = 1u << 5,        // flood-replies: every search answered many times
};

struct SSimOptions {
    std::string strInterface = "eth0";
    std::optional<std::string> strName;
    std::optional<std::string> strModel;
    std::optional<std::string> strSn;
    std::optional<Ipv4> mask;
    std::optional<Ipv4> gateway;
    std::uint8_t nStatus = 0;
    int nCrowd = 0;
    std::optional<Mac> crowdMac;
    std::optional<Ipv4> crowdIp;
    std::string strInfoFile;
    std::string strLogFile;
    bool bNoChannel = false;
    bool bNoDiscovery = false;
    bool bSilentApp = false;
    bool bOldFirmware = false;
    unsigned nFaults = kFaultNone;
    int nFloodCount = 50;
    int nProgramDelayMs = 0;
    std::size_t nReplyLength = search_reply::kSize;
    bool bHelp = false;

    bool Discovery() const { return !bNoDiscovery && !bOldFirmware; }
    bool Channel() const { return !bNoChannel; }
};

// The options, or a one-line error message.
std::variant<SSimOptions, std::string> ParseSimOptions(std::span<const std::string_view> args);
std::string SimHelpText();

}  // namespace tsim
