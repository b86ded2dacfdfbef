#pragma once
// What the fault tests of the wire and the card share: the whole program run in the lab's pc
// namespace with a home of its own, its state read through `tolvar-center --status --json`, and
// the process's own figures (open descriptors, resident memory) read from /proc.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "LabNet.h"

namespace faultwire {

using Clock = std::chrono::steady_clock;

// A process whose argv[0] is the test program's image name, as the process monitor looks for
// it: an engine without one running ends at its first look.
inline bool SiblingVisible() {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        std::ifstream in(entry.path() / "cmdline");
        std::string argv0;
        if (in && std::getline(in, argv0, '\0') && argv0 == "Zentrimax.exe")
            return true;
    }
    return false;
}

inline long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

inline bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// One figure for docs/robustness.md, found in the test's output by its prefix.
inline void PrintFigure(const std::string& strCase, const std::string& strWhat, long long value,
                        const char* szUnit) {
    std::printf("FAULT-FIGURE: %s: %s = %lld %s\n", strCase.c_str(), strWhat.c_str(), value,
                szUnit);
    std::fflush(stdout);
}

// The values of every "key":"value" (string values) in a JSON text, in order.
inline std::vector<std::string> JsonStrings(const std::string& json, const std::string& key) {
    std::vector<std::string> values;
    const std::string marker = "\"" + key + "\":\"";
    for (std::size_t pos = json.find(marker); pos != std::string::npos;
         pos = json.find(marker, pos)) {
        pos += marker.size();
        const std::size_t end = json.find('"', pos);
        if (end == std::string::npos)
            break;
        values.push_back(json.substr(pos, end - pos));
    }
    return values;
}

// The testers' MAC addresses in a status report (the card's own MAC comes first in "card").
inline std::vector<std::string> StatusTesterMacs(const std::string& status) {
    const std::size_t testers = status.find("\"testers\":[");
    if (testers == std::string::npos)
        return {};
    const std::size_t end = status.find(']', testers);
    return JsonStrings(status.substr(testers, end - testers), "mac");
}

// The program (tolvar-center) in the pc namespace, beside a stand-in test program, with its own
// home; stopped with SIGTERM at the end of the scope.
class CProgramRun {
public:
    // prefix starts both the program and the stand-in (setpriv and its options, say); prepare
    // sees the home before either starts.
    explicit CProgramRun(const std::vector<std::string>& extraArgv = {},
                         const std::vector<std::string>& prefix = {},
                         const std::function<void(const labnet::CTempHome&)>& prepare = {}) {
        std::filesystem::create_directories(m_Home.AppDir() / "cfg");
        // The program is one instance per machine and quits silently beside another one (a
        // previous case's still ending, or someone else's run): say so instead of a bare timeout.
        EXPECT_TRUE(labnet::WaitUntil([] { return OtherInstances().empty(); }, 10000, 100))
            << "another instance of the program runs: " << OtherInstances();
        if (prepare)
            prepare(m_Home);
        std::vector<std::string> sibling = prefix;
        sibling.insert(sibling.end(), {labnet::ToolPath("Zentrimax.exe").string(), "hold"});
        m_pSibling = std::make_unique<labnet::CBackgroundProcess>("pc", sibling, Env());
        std::vector<std::string> argv = prefix;
        argv.push_back(labnet::ProgramPath().string());
        argv.insert(argv.end(), {"--home", m_Home.AppDir().string()});
        argv.insert(argv.end(), extraArgv.begin(), extraArgv.end());
        m_pProgram = std::make_unique<labnet::CBackgroundProcess>("pc", argv, Env());
        m_StartedAt = Clock::now();
    }

    labnet::EnvOverrides Env() const {
        labnet::EnvOverrides env = m_Home.Env();
        env["QT_QPA_PLATFORM"] = "offscreen";
        return env;
    }
    const labnet::CTempHome& Home() const { return m_Home; }
    labnet::CBackgroundProcess& Process() { return *m_pProgram; }

    // The JSON status report, "" when the program did not answer.
    std::string Status() const {
        labnet::CRunResult r =
            labnet::RunCommand({labnet::ProgramPath().string(), "--status", "--json"}, 5000, Env());
        return r.nExitCode == 0 ? r.strOutput : std::string();
    }
    bool WaitStatus(const std::string& part, int deadlineMs) const {
        return labnet::WaitUntil([&] { return Contains(Status(), part); }, deadlineMs, 200);
    }

    // The program's own process id: the process of its group whose image is the program (the
    // group's leader is the lab script that entered the namespace).
    pid_t Pid() {
        if (m_nPid > 0 && std::filesystem::exists("/proc/" + std::to_string(m_nPid)))
            return m_nPid;
        m_nPid = -1;
        const std::string image = labnet::ProgramPath().filename().string();
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const pid_t pid = static_cast<pid_t>(std::stol(name));
            std::error_code ec;
            const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
            if (!ec && exe.filename() == image && getpgid(pid) == m_pProgram->Pid())
                return m_nPid = pid;
        }
        return -1;
    }

    // Every running process with the program's image, as "pid cmdline; ".
    static std::string OtherInstances() {
        std::string found;
        const std::string image = labnet::ProgramPath().filename().string();
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code ec;
            const auto exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
            if (ec || exe.filename() != image)
                continue;
            std::ifstream in(entry.path() / "cmdline");
            std::string argv0;
            std::getline(in, argv0, '\0');
            found += name + " " + argv0 + "; ";
        }
        return found;
    }

    // Open descriptors of the program: the least of looks spread over 2 s, since the monitors
    // and the view hold some (/proc entries, a local client) for a moment now and then.
    int OpenFds() {
        int least = -1;
        for (int look = 0; look < 20; ++look) {
            const pid_t pid = Pid();
            if (pid <= 0)
                return -1;
            int count = 0;
            std::error_code ec;
            for (auto it = std::filesystem::directory_iterator(
                     "/proc/" + std::to_string(pid) + "/fd", ec);
                 !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
                ++count;
            if (least < 0 || count < least)
                least = count;
            usleep(100 * 1000);
        }
        return least;
    }

    // Open descriptors once the start-up is over: what it opens late (within its first seconds)
    // is no leak of a fault that came early.
    int OpenFdsAfterStartUp() {
        std::this_thread::sleep_until(m_StartedAt + std::chrono::seconds(8));
        return OpenFds();
    }

    // Resident memory of the program in KiB, -1 when not known.
    long long RssKib() {
        const pid_t pid = Pid();
        std::ifstream in("/proc/" + std::to_string(pid) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmRSS:", 0) == 0)
                return std::stoll(line.substr(6));
        return -1;
    }

    // Threads of the program by name (the workers are not named: their count is what is kept).
    int ThreadCount() {
        const pid_t pid = Pid();
        int count = 0;
        std::error_code ec;
        for (auto it =
                 std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec);
             !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
            ++count;
        return ec ? -1 : count;
    }

private:
    labnet::CTempHome m_Home;
    std::unique_ptr<labnet::CBackgroundProcess> m_pSibling;
    std::unique_ptr<labnet::CBackgroundProcess> m_pProgram;
    pid_t m_nPid = -1;
    Clock::time_point m_StartedAt;
};

// The lab's own address and routes of tester k, whatever a test did to them.
inline void RestoreTesterAddress(int k, const std::string& strCidr = "") {
    const std::string ns = "t" + std::to_string(k);
    const std::string cidr =
        strCidr.empty() ? "192.168.1." + std::to_string(100 + k) + "/24" : strCidr;
    labnet::RunInNs(ns, {"ip", "-4", "addr", "flush", "dev", "eth0"});
    labnet::RunInNs(ns, {"ip", "-4", "addr", "add", cidr, "dev", "eth0"});
    labnet::RunInNs(ns, {"ip", "-4", "route", "replace", "default", "via", "192.168.1.1"});
    labnet::RunInNs(ns, {"ip", "-4", "route", "replace", "224.0.0.0/4", "dev", "eth0"});
}

}  // namespace faultwire
