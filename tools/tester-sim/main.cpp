// tester-sim: a relay tester on the wire, for the lab namespaces (see docs/tester-sim.md).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

#include "SimLinuxHost.h"
#include "SimOptions.h"
#include "SimServer.h"
#include "SimTester.h"

using namespace tsim;

namespace {

// Hands the status back so that main can report and return in one statement. Status 2 marks
// options that cannot be used, 1 a failure of the surroundings: namespace, interface, log file or
// server start.
int Fail(int nStatus, const std::string& strMessage) {
    std::cerr << "tester-sim: " << strMessage << "\n";
    return nStatus;
}

// write() may take only part of the text, so the loop drops what was accepted and offers the rest
// until nothing is left. Any error other than EINTR ends it silently and the remainder of the text
// is lost.
void WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::string HexByte(std::uint8_t b) {
    // Two hex digits and the terminating zero; %02x keeps the leading zero, so 0x0a gives "0a".
    char text[3];
    std::snprintf(text, sizeof text, "%02x", b);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    // Skips the program name. The views point into argv, which stays valid until main returns.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    auto parsed = ParseSimOptions(args);
    if (auto* pError = std::get_if<std::string>(&parsed)) {
        return Fail(2, *pError);
    }
    const SSimOptions& options = std::get<SSimOptions>(parsed);
    if (options.bHelp) {
        std::cout << SimHelpText();
        return 0;
    }

    // It answers multicast searches and takes addresses it is told to: never on a real network.
    std::string strWhy;
    auto labNs = LabNamespaceName(strWhy);
    if (!labNs) {
        return Fail(1,
                    "refusing to run: " + strWhy +
                        "; run it inside a lab namespace (scripts/lab exec ID tK tester-sim ...)");
    }
    auto iface = QueryInterface(options.strInterface);
    if (!iface) {
        return Fail(1, "interface '" + options.strInterface + "' not found");
    }

    // Signals become events of the loop (signalfd); block them before anything else runs.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    // With SIGPIPE ignored, writing to a closed pipe or socket fails with EPIPE instead of ending
    // the process; WriteAll then simply returns.
    std::signal(SIGPIPE, SIG_IGN);

    int nLogFd = STDOUT_FILENO;
    if (!options.strLogFile.empty()) {
        // O_TRUNC empties the log at each start; O_APPEND puts every write at the current end of
        // the file.
        nLogFd = open(options.strLogFile.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
        if (nLogFd < 0) {
            return Fail(1, options.strLogFile + ": " + std::strerror(errno));
        }
    }
    CSimLinuxHost host(options.strInterface, options.strInfoFile);
    // The clock callback holds a reference to host, so host must be declared before log and
    // outlive it.
    CSimLog log([nLogFd](std::string_view line) { WriteAll(nLogFd, line); },
                [&host] { return host.NowMs(); });

    const Mac& mac = iface->mac;
    SSimTesterConfig config;
    config.identity.mac = mac;
    config.identity.ip = iface->ip.value_or(Ipv4{});
    config.identity.mask = options.mask.value_or(iface->ip ? PrefixMask(iface->nPrefix) : Ipv4{});
    config.identity.gateway = options.gateway.value_or(iface->gateway.value_or(Ipv4{}));
    config.identity.nStatus = options.nStatus;
    // The defaults come from the MAC: 02:00:00:0a:0b:0c gives the name "Tester-0a0b0c" and the
    // serial "TS000a0b0c", which exactly fills the 10 bytes of a search reply.
    config.identity.strName =
        options.strName.value_or("Tester-" + HexByte(mac[3]) + HexByte(mac[4]) + HexByte(mac[5]));
    config.identity.strModel = options.strModel.value_or("TVR-6600");
    config.identity.strSn = options.strSn.value_or("TS" + HexByte(mac[2]) + HexByte(mac[3]) +
                                                   HexByte(mac[4]) + HexByte(mac[5]));
    // After value_or a default looks like a given value, so these flags carry the difference to
    // the tester.
    config.bNameGiven = options.strName.has_value();
    config.bModelGiven = options.strModel.has_value();
    config.bSnGiven = options.strSn.has_value();
    config.bSilentApp = options.bSilentApp;
    config.nProgramDelayMs = options.nProgramDelayMs;
    config.nReplyLength = options.nReplyLength;
    // A file that does not exist yet is no error: storedRecord just stays unset.
    if (!options.strInfoFile.empty() && access(options.strInfoFile.c_str(), F_OK) == 0) {
        std::string strDetail;
        config.storedRecord = LoadRecordFile(options.strInfoFile, strDetail);
        if (!config.storedRecord) {
            // A damaged file is replaced by the next save rather than stopping the tester.
            log.Event("error")
                .Str("what", "record-file")
                .Str("detail", options.strInfoFile + " " + strDetail);
        }
    }
    CSimTester tester(config, host, log);

    std::optional<CSimCrowd> crowd;
    if (options.nCrowd > 0) {
        SSimCrowdConfig crowdConfig;
        crowdConfig.nCount = options.nCrowd;
        // 0x02 marks a locally administered unicast address. An interface ending in 0a:0b:0c gives
        // 02:0a:0b:0c:00:01 as the first crowd MAC.
        crowdConfig.firstMac = options.crowdMac.value_or(Mac{0x02, mac[3], mac[4], mac[5], 0, 1});
        // Must come before the dereference of iface->ip below.
        if (!options.crowdIp && !iface->ip) {
            return Fail(2, "'--crowd' needs '--crowd-ip' when the interface has no address");
        }
        Ipv4 first = options.crowdIp.value_or(Ipv4{});
        if (!options.crowdIp) {
            first = *iface->ip;
            // Next address after the interface's own.
            for (int i = 3; i >= 0 && ++first[static_cast<std::size_t>(i)] == 0; --i) {
            }
        }
        std::uint32_t nFirst = (std::uint32_t{first[0]} << 24) | (std::uint32_t{first[1]} << 16) |
                               (std::uint32_t{first[2]} << 8) | first[3];
        std::uint32_t nLast = nFirst + static_cast<std::uint32_t>(options.nCrowd - 1);
        Ipv4 last = {static_cast<std::uint8_t>(nLast >> 24), static_cast<std::uint8_t>(nLast >> 16),
                     static_cast<std::uint8_t>(nLast >> 8), static_cast<std::uint8_t>(nLast)};
        // nLast is below nFirst when the addition wrapped past 255.255.255.255.
        if (nLast < nFirst || !IsUsableHostAddress(first) || !IsUsableHostAddress(last)) {
            return Fail(2, "crowd addresses from " + FormatIpv4(first) + " leave the usable range");
        }
        crowdConfig.firstIp = first;
        // Asks the tester rather than config, so the crowd starts from the identity the tester
        // holds once constructed.
        crowdConfig.base = tester.Identity();
        crowdConfig.nReplyLength = options.nReplyLength;
        crowd.emplace(crowdConfig, log);
        for (std::size_t i = 0; i < crowd->Members().size(); ++i) {
            const auto& member = crowd->Members()[i];
            log.Event("crowd")
                .Int("index", static_cast<std::int64_t>(i))
                .MacAddr("mac", member.mac)
                .Ip("ip", member.ip)
                .Str("name", member.strName)
                .Str("sn", member.strSn);
        }
    }

    // A null crowd pointer means no crowd was asked for. The server is declared last and so
    // destroyed first, before the tester, crowd and log it was given.
    CSimServer server(options, *iface, tester, crowd ? &*crowd : nullptr, log);
    std::string strError;
    if (!server.Open(strError)) {
        log.Event("error").Str("what", "open").Str("detail", strError);
        return Fail(1, strError);
    }
    return server.Run(*labNs);
}
