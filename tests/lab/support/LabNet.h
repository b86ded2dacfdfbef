#pragma once
// Helpers for lab tests. A lab test executable runs as root inside the pc namespace of a lab of
// its own (scripts/lab run); these helpers reach the other namespaces of that lab, run and watch
// programs there, and read the state of interfaces through an independent tool (`ip -j addr`).
#include <sys/types.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../../tools/tester-sim/SimLogReader.h"
#include "TestSupport.h"

namespace labnet {

// ---- the lab this process runs in ----

// TOLVAR_LAB_ID as set by `scripts/lab run`; "" outside a lab.
std::string LabId();
// TOLVAR_LAB_TESTERS; 0 outside a lab.
int LabTesters();
// Name of a namespace of this lab ("pc", "br", "t1", ...) as scripts/lab names it.
std::string NsName(const std::string& ns);
// Path of a namespace of this lab, usable with setns().
std::string NsPath(const std::string& ns);
// The namespace the lab was built from, the machine's own (TOLVAR_LAB_HOST_NS, set by
// `scripts/lab run`), for checks that the lab left it alone. "" when not known.
std::string HostNsPath();
// True when this process is in the pc namespace of its lab. Every lab test executable refuses
// to run otherwise (a global test environment checks it before the first test), so that no
// test traffic ever leaves the lab.
bool InLabPcNamespace();

// ---- paths ----

std::filesystem::path SourceDir();
std::filesystem::path BinaryDir();
std::filesystem::path LabScript();
// A tool built by the project: ToolPath("tester-sim") -> ${TOLVAR_BINARY_DIR}/tools/tester-sim.
std::filesystem::path ToolPath(const std::string& name);
// The program itself: ${TOLVAR_BINARY_DIR}/tolvar-center.
std::filesystem::path ProgramPath();

// ---- running programs ----

struct CRunResult {
    // The exit status, 128 + signal number when a signal ended the program, -1 when it could
    // not be started.
    int nExitCode = -1;
    bool bTimedOut = false;  // killed after the time limit
    std::string strOutput;   // standard output and standard error, interleaved
};

// Environment overrides: NAME -> value, added to (or replacing in) this process's environment.
using EnvOverrides = std::map<std::string, std::string>;

// Runs argv (no shell) in this process's namespace, to its end or to the time limit.
CRunResult RunCommand(const std::vector<std::string>& argv, int timeoutMs = 30000,
                      const EnvOverrides& env = {});
// Runs argv in namespace ns of this lab through `scripts/lab exec`.
CRunResult RunInNs(const std::string& ns, const std::vector<std::string>& argv,
                   int timeoutMs = 30000, const EnvOverrides& env = {});
// The argv that runs argv in namespace ns of this lab.
std::vector<std::string> InNsArgv(const std::string& ns, const std::vector<std::string>& argv);

// Polls pred every pollMs until it holds or deadlineMs have passed; true when it held.
bool WaitUntil(const std::function<bool()>& pred, int deadlineMs, int pollMs = 50);

// A program running in a namespace of the lab for the length of a scope. Its standard output
// and error go to a log file; on destruction its whole process group is ended (TERM, then KILL)
// and, when the test has failed, the log is printed.
class CBackgroundProcess {
public:
    CBackgroundProcess(const std::string& ns, const std::vector<std::string>& argv,
                       const EnvOverrides& env = {});
    ~CBackgroundProcess();
    CBackgroundProcess(const CBackgroundProcess&) = delete;
    CBackgroundProcess& operator=(const CBackgroundProcess&) = delete;

    bool Started() const { return m_Pid > 0; }
    pid_t Pid() const { return m_Pid; }
    bool IsRunning();
    // Waits for the program to end by itself; its exit status (as in CRunResult), or -1 when it
    // still runs at the deadline.
    int WaitExit(int timeoutMs);
    // Sends sig to the process group and waits up to timeoutMs for the end; the exit status,
    // or -1 when it had to be killed.
    int Stop(int sig = SIGTERM, int timeoutMs = 5000);
    std::string Log() const;
    bool WaitForLog(const std::string& text, int deadlineMs) const;
    std::filesystem::path LogPath() const { return m_LogDir.Path() / "output.log"; }
    std::string Describe() const { return m_strDescription; }

private:
    bool Reap(bool bBlock);

    testsupport::TempDir m_LogDir;
    std::string m_strDescription;
    pid_t m_Pid = -1;
    bool m_bReaped = false;
    int m_nExitCode = -1;
};

// A home of its own for a program under test: HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR (0700)
// below a temporary folder, and an application folder for --home. Removed at the end.
class CTempHome {
public:
    CTempHome();
    std::filesystem::path Root() const { return m_Dir.Path(); }
    std::filesystem::path AppDir() const { return m_Dir.Path() / "app"; }
    std::filesystem::path HomeDir() const { return m_Dir.Path() / "home"; }
    std::filesystem::path ConfigDir() const { return HomeDir() / ".config"; }
    std::filesystem::path RuntimeDir() const { return m_Dir.Path() / "run"; }
    // HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR pointing here.
    EnvOverrides Env() const;

private:
    testsupport::TempDir m_Dir;
};

// ---- tester-sim ----

// tester-sim with these options in namespace ns, once its log says it serves (a "ready" line) or
// it ended, at most readyMs; SimEvents(*sim, "ready") tells which.
std::unique_ptr<CBackgroundProcess> StartTesterSim(const std::string& ns,
                                                   std::vector<std::string> args,
                                                   int readyMs = 5000);
// The lines of tester-sim's log with event ev whose fields include every field of match.
std::vector<tsim::LogEntry> SimEvents(const CBackgroundProcess& sim, const std::string& ev,
                                      const tsim::LogEntry& match = {});

// ---- interfaces, read independently with `ip -j addr` ----

struct CIfAddress {
    std::string strAddress;  // dotted IPv4
    int nPrefixLen = 0;
};

struct CIfState {
    bool bFound = false;                // the interface exists
    bool bUp = false;                   // administratively up (flag UP)
    std::string strMac;                 // lower case, as ip prints it
    std::vector<CIfAddress> Addresses;  // IPv4 only
    bool HasAddress(const std::string& address, int prefixLen = -1) const;
};

CIfState IpJsonAddr(const std::string& ns, const std::string& ifname);

// Makes the pc namespace's card "eth0" as the lab does (call it from the pc namespace after the
// card was deleted): a veth whose peer is the bridge's port "pc", transmit checksum offload off,
// the given MAC, the address, the group and default routes. A non-zero ifindex gives the card
// that interface index (the adapter inventory lists cards in index order). false, with a test
// failure, when a step failed.
bool MakePcCard(const std::string& mac, int ifindex = 0,
                const std::string& cidr = "192.168.1.10/24");
// Another wired card of the pc namespace (call it from there), with carrier and an address: a
// veth whose peer "<name>p" is up in the bridge's namespace on no port. A non-zero ifindex gives
// it that interface index. false, with a test failure, when a step failed.
bool AddPcCard(const std::string& name, int ifindex, const std::string& cidr);
// The interface index of ifname in this namespace; 0 when there is no such interface.
int InterfaceIndex(const std::string& ifname);
// Parses the output of `ip -j addr show dev IF` (exposed for its own test).
CIfState ParseIpJsonAddr(const std::string& json);

// ---- sockets in other namespaces ----

// An owned file descriptor.
class CUniqueFd {
public:
    CUniqueFd() = default;
    explicit CUniqueFd(int fd) : m_nFd(fd) {}
    ~CUniqueFd();
    CUniqueFd(CUniqueFd&& other) noexcept : m_nFd(other.Release()) {}
    CUniqueFd& operator=(CUniqueFd&& other) noexcept;
    int Get() const { return m_nFd; }
    bool Valid() const { return m_nFd >= 0; }
    int Release();

private:
    int m_nFd = -1;
};

// Runs fn on a thread that has entered the network namespace at nsPath; the caller's own
// namespace is left as it is. False when the namespace could not be entered.
bool CallInNetns(const std::string& nsPath, const std::function<void()>& fn);
// A socket created in another namespace: it lives there (binds, routes, interfaces) whichever
// thread uses it afterwards.
CUniqueFd OpenSocketInNs(const std::string& nsPath, int domain, int type, int protocol = 0);

// A UDP socket bound to port on any address, member of group (dotted) on the interface that the
// namespace's routes pick for it.
CUniqueFd OpenMulticastReceiver(const std::string& nsPath, const std::string& group, int port);
// Sends count small datagrams from the namespace ns (t1, ...) to the discovery group 224.0.0.252
// port 5100, as any host on the segment may; false (with a test failure) when one is not sent.
bool SendToDiscoveryGroup(const std::string& ns, int count);
// Waits up to timeoutMs for one datagram; false on timeout. from gets the sender's address.
bool ReceiveDatagram(int fd, int timeoutMs, std::string& data, std::string& from);

}  // namespace labnet
