/*
 * Gives lab tests their means to run programs in a lab's network namespaces and to see what those
 * programs do. Program starts go through Spawn, which puts the child in a process group of its
 * own, so that RunCommand and CBackgroundProcess can later signal that group by the negated pid.
 * Commands for another namespace are wrapped by InNsArgv, while sockets are made there directly on
 * a short-lived thread in CallInNetns. Interface state comes from the JSON of the ip tool, read by
 * the small parser here. A global test environment registered during static initialization ends
 * the process before the first test unless it is in the lab's pc namespace.
 */
#include "LabNet.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

extern char** environ;

namespace labnet {

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, cut down and clamped at 0, so a deadline 0.4 ms away already reads as 0.
// WaitUntil adds 1 to make up for that.
int MsLeft(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

std::string Join(const std::vector<std::string>& argv) {
    std::string text;
    for (const auto& arg : argv) {
        if (!text.empty())
            text += ' ';
        text += arg;
    }
    return text;
}

// This process's environment with the overrides put in.
std::vector<std::string> BuildEnv(const EnvOverrides& overrides) {
    std::vector<std::string> env;
    // An inherited entry whose name is overridden is dropped before the overrides are appended, so
    // no name appears twice with the old value first. With HOME overridden, the inherited HOME=...
    // entry is skipped and the new one is added at the end.
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string item = *entry;
        std::string name = item.substr(0, item.find('='));
        if (!overrides.count(name))
            env.push_back(item);
    }
    for (const auto& [name, value] : overrides)
        env.push_back(name + "=" + value);
    return env;
}

// The pointers lead into the strings of items, so items must outlive the result and stay unchanged
// while it is used. The closing null is the end mark that exec-style argument and environment
// arrays need.
std::vector<char*> CArgs(std::vector<std::string>& items) {
    std::vector<char*> out;
    for (auto& item : items)
        out.push_back(item.data());
    out.push_back(nullptr);
    return out;
}

// Exit status as CRunResult reports it.
int DecodeStatus(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A program ended by SIGKILL (9) gives 137, the same convention a shell uses.
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Spawns argv in a process group of its own with default signal handling; stdout and stderr
// go to outFd, stdin reads /dev/null. -1 when it could not be started.
pid_t Spawn(const std::vector<std::string>& argv, const EnvOverrides& overrides, int outFd) {
    if (argv.empty())
        return -1;
    // These copies own the text that cargs and cenv point into and must live until posix_spawnp
    // has returned.
    std::vector<std::string> args = argv;
    std::vector<std::string> env = BuildEnv(overrides);
    std::vector<char*> cargs = CArgs(args);
    std::vector<char*> cenv = CArgs(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in the order they are added. dup2 leaves descriptors 1 and 2
    // without close-on-exec, so they survive the exec although the callers open outFd itself with
    // O_CLOEXEC.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_adddup2(&actions, outFd, 2);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Ignored signals and the blocked mask would otherwise be inherited across the exec, and a
    // program that inherited a blocked or ignored SIGTERM would not react to Stop.
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // Group 0 means a new group whose id is the child's own pid; kill(-pid) in the callers depends
    // on this. These attributes take effect through the flags set below.
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    // Looks the program up in PATH when the name has no slash. Failure comes back as an error
    // number in rc, not through errno, and pid counts only when rc is 0.
    int rc = posix_spawnp(&pid, cargs[0], &actions, &attr, cargs.data(), cenv.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : -1;
}

// A file that is missing or cannot be opened gives an empty string, just like an empty file.
std::string ReadWholeFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// ---- a small JSON reader, enough for the output of ip -j ----

struct CJson {
    // The kind tells which field holds the value: strText for String and Scalar, Items for Array,
    // Members for Object. Numbers, true and false are all Scalar and keep their spelling.
    enum class Kind { Null, Scalar, String, Array, Object } kind = Kind::Null;
    std::string strText;  // string contents or the scalar's spelling
    std::vector<CJson> Items;
    std::vector<std::pair<std::string, CJson>> Members;

    // Returns the first member of that name, or null. The pointer leads into Members, so it holds
    // only as long as this value lives unchanged. On a value that is not an object Members is
    // empty and the result is null.
    const CJson* Find(const std::string& key) const {
        for (const auto& [name, value] : Members)
            if (name == key)
                return &value;
        return nullptr;
    }
};

// A recursive descent reader with one position, m_nPos, that moves forward only. It keeps a
// reference to the text, so the string must outlive the reader. Failure at any depth is passed up
// as nullopt and gives up the whole document.
class CJsonReader {
public:
    explicit CJsonReader(const std::string& text) : m_strText(text) {}

    std::optional<CJson> ReadDocument() {
        auto value = ReadValue(0);
        // Only white space may follow the value; a valid value with more text after it is refused,
        // which also catches two documents run together.
        SkipSpace();
        if (!value || m_nPos != m_strText.size())
            return std::nullopt;
        return value;
    }

private:
    void SkipSpace() {
        while (m_nPos < m_strText.size() &&
               std::isspace(static_cast<unsigned char>(m_strText[m_nPos])))
            ++m_nPos;
    }
    // Skips white space before looking, and that skip stays even when c is not there. The callers
    // can therefore test for one mark after another without handling spaces themselves.
    bool Take(char c) {
        SkipSpace();
        if (m_nPos < m_strText.size() && m_strText[m_nPos] == c) {
            ++m_nPos;
            return true;
        }
        return false;
    }
    std::optional<std::string> ReadString() {
        if (!Take('"'))
            return std::nullopt;
        std::string out;
        while (m_nPos < m_strText.size()) {
            char c = m_strText[m_nPos++];
            if (c == '"')
                return out;
            if (c == '\\') {
                if (m_nPos >= m_strText.size())
                    return std::nullopt;
                char e = m_strText[m_nPos++];
                // An escaped quote or backslash stands for itself through the default case. For a
                // u escape the four digits are then read as ordinary characters, so the six
                // characters of the escape come out as they went in.
                switch (e) {
                    case 'n':
                        out += '\n';
                        break;
                    case 't':
                        out += '\t';
                        break;
                    case 'u':
                        // Interface data is ASCII; keep the escape as written.
                        out += "\\u";
                        break;
                    default:
                        out += e;
                        break;
                }
                continue;
            }
            out += c;
        }
        return std::nullopt;
    }
    std::optional<CJson> ReadValue(int depth) {
        // Bounds the recursion, and with it the stack. The outermost value has depth 0, so 33
        // levels are read and a value at depth 33 is refused.
        if (depth > 32)
            return std::nullopt;
        SkipSpace();
        if (m_nPos >= m_strText.size())
            return std::nullopt;
        CJson value;
        char c = m_strText[m_nPos];
        if (c == '{') {
            ++m_nPos;
            value.kind = CJson::Kind::Object;
            if (Take('}'))
                return value;
            // After a comma another member must follow, so a trailing comma fails: ReadString
            // finds the closing brace where it wants a quote.
            do {
                auto key = ReadString();
                if (!key || !Take(':'))
                    return std::nullopt;
                auto member = ReadValue(depth + 1);
                if (!member)
                    return std::nullopt;
                value.Members.emplace_back(*key, std::move(*member));
            } while (Take(','));
            return Take('}') ? std::optional<CJson>(std::move(value)) : std::nullopt;
        }
        if (c == '[') {
            ++m_nPos;
            value.kind = CJson::Kind::Array;
            if (Take(']'))
                return value;
            do {
                auto item = ReadValue(depth + 1);
                if (!item)
                    return std::nullopt;
                value.Items.push_back(std::move(*item));
            } while (Take(','));
            return Take(']') ? std::optional<CJson>(std::move(value)) : std::nullopt;
        }
        if (c == '"') {
            auto text = ReadString();
            if (!text)
                return std::nullopt;
            value.kind = CJson::Kind::String;
            value.strText = *text;
            return value;
        }
        // A bare word runs to the next comma, closing bracket or brace, or white space: from 1500,
        // it takes 1500. The spelling is not checked against the JSON grammar.
        size_t start = m_nPos;
        while (m_nPos < m_strText.size() &&
               std::string_view(",]} \t\r\n").find(m_strText[m_nPos]) == std::string_view::npos)
            ++m_nPos;
        // Nothing was taken, as in an array that starts with a comma or ends with one.
        if (m_nPos == start)
            return std::nullopt;
        value.strText = m_strText.substr(start, m_nPos - start);
        value.kind = value.strText == "null" ? CJson::Kind::Null : CJson::Kind::Scalar;
        return value;
    }

    const std::string& m_strText;
    size_t m_nPos = 0;
};

// Refuses to run a lab test anywhere but in its lab's pc namespace: the tests send multicast
// and connect to 192.168.x addresses, which must never reach a real network.
class CLabGuard : public ::testing::Environment {
public:
    // Runs once, before the first test. Leaving with _Exit instead of recording a failure means
    // that no test body, exit handler or static destructor gets to run.
    void SetUp() override {
        if (InLabPcNamespace())
            return;
        std::fprintf(stderr,
                     "lab test: refusing to run outside a lab's pc namespace (TOLVAR_LAB_ID='%s'); "
                     "run it through ctest or 'scripts/lab run --testers N -- TEST'\n",
                     LabId().c_str());
        // _Exit need not flush streams, so the message is pushed out first.
        std::fflush(stderr);
        std::_Exit(2);
    }
};

// The initializer does the work: it registers the guard before main starts the tests. GoogleTest
// takes ownership of the object, so it must not be deleted here.
[[maybe_unused]] ::testing::Environment* const g_pLabGuard =
    ::testing::AddGlobalTestEnvironment(new CLabGuard);

}  // namespace

// ---- the lab ----

std::string LabId() {
    const char* id = std::getenv("TOLVAR_LAB_ID");
    return id ? id : "";
}

// Text that does not begin with a number gives 0, the same as an unset variable.
int LabTesters() {
    const char* n = std::getenv("TOLVAR_LAB_TESTERS");
    return n ? std::atoi(n) : 0;
}

// With lab id 7, namespace t1 becomes tvl7-t1, and NsPath gives /run/netns/tvl7-t1.
std::string NsName(const std::string& ns) {
    return "tvl" + LabId() + "-" + ns;
}

std::string NsPath(const std::string& ns) {
    return "/run/netns/" + NsName(ns);
}

std::string HostNsPath() {
    const char* path = std::getenv("TOLVAR_LAB_HOST_NS");
    return path ? path : "";
}

bool InLabPcNamespace() {
    if (LabId().empty())
        return false;
    // Two paths name the same namespace when device and inode agree, so this compares the
    // namespace itself and not a name or variable that could be set by hand. If either path cannot
    // be read the answer is false, and the guard then refuses to run.
    struct stat own {};
    struct stat pc {};
    if (stat("/proc/self/ns/net", &own) != 0 || stat(NsPath("pc").c_str(), &pc) != 0)
        return false;
    return own.st_dev == pc.st_dev && own.st_ino == pc.st_ino;
}

// ---- paths ----

std::filesystem::path SourceDir() {
    return TOLVAR_SOURCE_DIR;
}

std::filesystem::path BinaryDir() {
    // ctest hands the build folder on; the compiled-in one serves a test started by hand.
    if (const char* dir = std::getenv("TOLVAR_BINARY_DIR"); dir && *dir)
        return dir;
    return TOLVAR_BINARY_DIR;
}

std::filesystem::path LabScript() {
    return SourceDir() / "scripts" / "lab";
}

std::filesystem::path ToolPath(const std::string& name) {
    return BinaryDir() / "tools" / name;
}

std::filesystem::path ProgramPath() {
    return BinaryDir() / "tolvar-center";
}

// ---- running programs ----

std::vector<std::string> InNsArgv(const std::string& ns, const std::vector<std::string>& argv) {
    // For ns t1 and argv {ip, link} the result is the lab script, exec, the lab id, t1, ip, link.
    // Arguments stay separate elements, so one with spaces needs no quoting here.
    std::vector<std::string> full = {LabScript().string(), "exec", LabId(), ns};
    full.insert(full.end(), argv.begin(), argv.end());
    return full;
}

// A single loop both drains the pipe and checks for the end of the program. Waiting first and
// reading later would hang once the output filled the pipe, because the program would block on its
// write.
CRunResult RunCommand(const std::vector<std::string>& argv, int timeoutMs,
                      const EnvOverrides& env) {
    CRunResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return result;
    pid_t pid = Spawn(argv, env, fds[1]);
    // The parent's copy of the write end must go, or read would not report end of file even after
    // the program had closed its output.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        result.strOutput = "cannot start " + Join(argv);
        return result;
    }

    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::optional<Clock::time_point> drainUntil;
    bool bEof = false;
    bool bExited = false;
    int status = 0;
    for (;;) {
        if (!bEof) {
            pollfd pfd{fds[0], POLLIN, 0};
            // The 20 ms limit lets the loop get to waitpid and the deadline while the program is
            // silent. A hangup also makes poll return a positive count, and the read then gives 0,
            // the end of file.
            if (poll(&pfd, 1, 20) > 0) {
                char buf[4096];
                ssize_t n = read(fds[0], buf, sizeof buf);
                if (n > 0)
                    result.strOutput.append(buf, static_cast<size_t>(n));
                else if (n == 0 || errno != EINTR)
                    bEof = true;
            }
        } else {
            // A pipe at its end would make poll return at once, so the loop sleeps instead of
            // spinning while a program that closed its output runs on.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!bExited && waitpid(pid, &status, WNOHANG) == pid) {
            bExited = true;
            // A child of the program may keep the pipe open: read what is there, not forever.
            drainUntil = Clock::now() + std::chrono::milliseconds(200);
        }
        // drainUntil is set in the same step as bExited, so it has a value when it is read here.
        // If a leftover child holds the pipe, the loop ends about 200 ms after the program itself
        // did.
        if (bExited && (bEof || Clock::now() > *drainUntil))
            break;
        // The whole group is killed, so children of the program go too. The blocking waitpid then
        // collects the leader, and the output read so far is kept in the result.
        if (!bExited && Clock::now() > deadline) {
            kill(-pid, SIGKILL);
            waitpid(pid, &status, 0);
            result.bTimedOut = true;
            break;
        }
    }
    close(fds[0]);
    result.nExitCode = DecodeStatus(status);
    return result;
}

CRunResult RunInNs(const std::string& ns, const std::vector<std::string>& argv, int timeoutMs,
                   const EnvOverrides& env) {
    return RunCommand(InNsArgv(ns, argv), timeoutMs, env);
}

// Tests pred before looking at the clock, so pred runs at least once even with a deadline of 0,
// and once more after the last sleep.
bool WaitUntil(const std::function<bool()>& pred, int deadlineMs, int pollMs) {
    auto deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
    for (;;) {
        if (pred())
            return true;
        if (Clock::now() >= deadline)
            return false;
        // The last sleep is cut to the time left: with pollMs 50 and 12 ms to go it sleeps 13 ms,
        // which lands just past the deadline.
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::min(pollMs, MsLeft(deadline) + 1)));
    }
}

// ---- CBackgroundProcess ----

CBackgroundProcess::CBackgroundProcess(const std::string& ns, const std::vector<std::string>& argv,
                                       const EnvOverrides& env)
    : m_strDescription(ns + ": " + Join(argv)) {
    // If the log cannot be opened, or the spawn fails, m_Pid stays at -1 and Started() is false.
    // The child has its own copies of the descriptor, so the parent closes its one right after the
    // spawn.
    int fd = open(LogPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    m_Pid = Spawn(InNsArgv(ns, argv), env, fd);
    close(fd);
}

// Stopping comes first so that the printed log includes what the program wrote while shutting
// down. The log folder is a member and is still there during this body. For a process already
// reaped, Stop sends nothing.
CBackgroundProcess::~CBackgroundProcess() {
    if (m_Pid > 0)
        Stop(SIGTERM, 3000);
    if (::testing::Test::HasFailure())
        std::fprintf(stderr, "---- output of %s ----\n%s---- end ----\n", m_strDescription.c_str(),
                     Log().c_str());
}

// Looks at the leader's end without reaping it: while it is a zombie its pid, and so its
// process group id, cannot be taken by anyone else.
bool CBackgroundProcess::Reap(bool bBlock) {
    if (m_Pid <= 0 || m_bReaped)
        return true;
    // With WNOHANG and a child that still runs, waitid succeeds and leaves si_pid at 0; that is
    // how still running is told from ended.
    siginfo_t info{};
    int flags = WEXITED | WNOWAIT | (bBlock ? 0 : WNOHANG);
    if (waitid(P_PID, static_cast<id_t>(m_Pid), &info, flags) != 0 || info.si_pid == 0)
        return false;
    // si_status is the exit code after a normal exit and the signal number otherwise, so an end by
    // SIGTERM (15) gives 143. The code must be stored now, as the waitpid below throws the status
    // away.
    m_nExitCode = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    // What the program left behind in its group goes with it.
    kill(-m_Pid, SIGKILL);
    waitpid(m_Pid, nullptr, 0);
    // From here on the pid may belong to another process. Reap and Stop test this flag before they
    // signal or wait.
    m_bReaped = true;
    return true;
}

// Not a plain query: when the program has ended, this call reaps it and kills what is left of its
// group.
bool CBackgroundProcess::IsRunning() {
    return m_Pid > 0 && !Reap(false);
}

int CBackgroundProcess::WaitExit(int timeoutMs) {
    if (m_Pid <= 0)
        return -1;
    // Once the process is reaped, further calls return the stored exit code at once.
    if (!WaitUntil([this] { return Reap(false); }, timeoutMs, 20))
        return -1;
    return m_nExitCode;
}

int CBackgroundProcess::Stop(int sig, int timeoutMs) {
    if (m_Pid <= 0)
        return -1;
    if (m_bReaped)
        return m_nExitCode;
    // The leader has not been reaped, so the group id is still its own, even if it has ended in
    // the meantime.
    kill(-m_Pid, sig);
    if (WaitUntil([this] { return Reap(false); }, timeoutMs, 20))
        return m_nExitCode;
    // The -1 returned below tells the caller that sig was not enough. Reap still stores the real
    // status, so a later Stop or WaitExit returns that, 137 for a leader ended by this SIGKILL.
    kill(-m_Pid, SIGKILL);
    Reap(true);
    return -1;
}

std::string CBackgroundProcess::Log() const {
    return ReadWholeFile(LogPath());
}

bool CBackgroundProcess::WaitForLog(const std::string& text, int deadlineMs) const {
    // Reads the whole log again at every poll and matches text anywhere in it, including output
    // from before the call.
    return WaitUntil([&] { return Log().find(text) != std::string::npos; }, deadlineMs);
}

// ---- CTempHome ----

CTempHome::CTempHome() {
    std::filesystem::create_directories(AppDir());
    // Creates HomeDir as well, being the parent of ConfigDir.
    std::filesystem::create_directories(ConfigDir());
    std::filesystem::create_directories(RuntimeDir());
    // The runtime folder must be private, or programs that check it refuse to use it.
    std::filesystem::permissions(RuntimeDir(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
}

EnvOverrides CTempHome::Env() const {
    return {{"HOME", HomeDir().string()},
            {"XDG_CONFIG_HOME", ConfigDir().string()},
            {"XDG_RUNTIME_DIR", RuntimeDir().string()}};
}

// ---- interfaces ----

bool CIfState::HasAddress(const std::string& address, int prefixLen) const {
    // A negative prefixLen accepts any prefix length. Addresses are compared as text, so the
    // spelling must be the one ip prints.
    for (const auto& a : Addresses)
        if (a.strAddress == address && (prefixLen < 0 || a.nPrefixLen == prefixLen))
            return true;
    return false;
}

// Text that does not parse, an empty array or a first element that is not an object gives the
// default state, with bFound false. Missing members merely leave their fields at the defaults.
CIfState ParseIpJsonAddr(const std::string& json) {
    CIfState state;
    auto doc = CJsonReader(json).ReadDocument();
    if (!doc || doc->kind != CJson::Kind::Array || doc->Items.empty())
        return state;
    const CJson& link = doc->Items.front();
    if (link.kind != CJson::Kind::Object)
        return state;
    state.bFound = true;
    // Matches the flag UP exactly, so LOWER_UP, which tells of the carrier, does not count.
    if (const CJson* flags = link.Find("flags"))
        for (const auto& flag : flags->Items)
            if (flag.strText == "UP")
                state.bUp = true;
    if (const CJson* mac = link.Find("address"))
        state.strMac = mac->strText;
    if (const CJson* infos = link.Find("addr_info")) {
        // Entries of another family, such as inet6, and entries without a local address or a
        // prefix length are passed over. The prefix length is a bare number kept as text, so 24
        // goes through atoi.
        for (const auto& info : infos->Items) {
            const CJson* family = info.Find("family");
            const CJson* local = info.Find("local");
            const CJson* prefix = info.Find("prefixlen");
            if (!family || family->strText != "inet" || !local || !prefix)
                continue;
            state.Addresses.push_back({local->strText, std::atoi(prefix->strText.c_str())});
        }
    }
    return state;
}

CIfState IpJsonAddr(const std::string& ns, const std::string& ifname) {
    CRunResult run = RunInNs(ns, {"ip", "-j", "addr", "show", "dev", ifname}, 10000);
    // A non-zero exit, whether from ip or from a run that was killed at the time limit, gives the
    // same result as an interface that does not exist.
    if (run.nExitCode != 0)
        return {};
    return ParseIpJsonAddr(run.strOutput);
}

namespace {

bool RanOk(const CRunResult& r) {
    // EXPECT records the failure, with the command's output, but does not leave the function; the
    // returned bool is what stops the caller's chain of steps.
    EXPECT_EQ(r.nExitCode, 0) << r.strOutput;
    return r.nExitCode == 0;
}

// Adds the veth name of this namespace with its peer in the bridge's namespace.
bool AddVethToBridgeNs(const std::string& name, int ifindex, const std::string& peer) {
    // For name eth1, ifindex 7 and peer eth1p this builds: ip link add eth1 index 7 type veth peer
    // name eth1p netns, then the bridge namespace's name. Without an ifindex the kernel picks one.
    std::vector<std::string> add{"ip", "link", "add", name};
    if (ifindex > 0)
        add.insert(add.end(), {"index", std::to_string(ifindex)});
    add.insert(add.end(), {"type", "veth", "peer", "name", peer, "netns", NsName("br")});
    return RanOk(RunCommand(add, 10000));
}

}  // namespace

int InterfaceIndex(const std::string& ifname) {
    std::ifstream in("/sys/class/net/" + ifname + "/ifindex");
    // Stays 0 when the file cannot be opened, which is the answer for no such interface.
    int index = 0;
    in >> index;
    return index;
}

// The steps stop at the first failure and what was made until then stays. A veth has carrier only
// when both ends are up, hence the peer is set up too. Linux limits interface names to 15
// characters, so name may have 14 with the added p.
bool AddPcCard(const std::string& name, int ifindex, const std::string& cidr) {
    return AddVethToBridgeNs(name, ifindex, name + "p") &&
           RanOk(RunInNs("br", {"ip", "link", "set", name + "p", "up"}, 10000)) &&
           RanOk(RunCommand({"ip", "addr", "add", cidr, "dev", name}, 10000)) &&
           RanOk(RunCommand({"ip", "link", "set", name, "up"}, 10000));
}

bool MakePcCard(const std::string& mac, int ifindex, const std::string& cidr) {
    auto ok = RanOk;
    if (!AddVethToBridgeNs("eth0", ifindex, "pc"))
        return false;
    // With transmit offload on, a veth can hand over packets whose checksums are not filled in, so
    // both ends are switched. The outcome of these two commands does not enter the result.
    RunInNs("br", {"ethtool", "-K", "pc", "tx", "off"});
    RunCommand({"ethtool", "-K", "eth0", "tx", "off"});
    return ok(RunInNs("br", {"ip", "link", "set", "pc", "master", "br0", "up"})) &&
           ok(RunCommand({"ip", "link", "set", "eth0", "address", mac}, 10000)) &&
           ok(RunCommand({"ip", "addr", "add", cidr, "dev", "eth0"}, 10000)) &&
           ok(RunCommand({"ip", "link", "set", "eth0", "up"}, 10000)) &&
           ok(RunCommand({"ip", "route", "replace", "224.0.0.0/4", "dev", "eth0"}, 10000)) &&
           ok(RunCommand({"ip", "route", "replace", "default", "via", "192.168.1.1"}, 10000));
}

// ---- sockets ----

CUniqueFd::~CUniqueFd() {
    if (m_nFd >= 0)
        close(m_nFd);
}

CUniqueFd& CUniqueFd::operator=(CUniqueFd&& other) noexcept {
    // Without this test, assigning an object to itself would close the descriptor and then keep
    // its number.
    if (this != &other) {
        if (m_nFd >= 0)
            close(m_nFd);
        m_nFd = other.Release();
    }
    return *this;
}

int CUniqueFd::Release() {
    // Hands ownership to the caller, who must close the descriptor; this object then holds -1 and
    // its destructor does nothing.
    int fd = m_nFd;
    m_nFd = -1;
    return fd;
}

bool CallInNetns(const std::string& nsPath, const std::function<void()>& fn) {
    // Written by the worker and read after join, so it needs no lock. The join also means fn has
    // finished on return, and what it captured by reference stays valid. An exception leaving fn
    // would end the process, as it would leave a thread's function.
    bool bEntered = false;
    // A thread of its own: setns changes only the calling thread, and that thread ends here.
    std::thread worker([&] {
        int fd = open(nsPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        bEntered = setns(fd, CLONE_NEWNET) == 0;
        close(fd);
        if (bEntered)
            fn();
    });
    worker.join();
    return bEntered;
}

CUniqueFd OpenSocketInNs(const std::string& nsPath, int domain, int type, int protocol) {
    // Stays -1 when the namespace cannot be entered or socket fails, so the caller has to check
    // Valid().
    int fd = -1;
    CallInNetns(nsPath, [&] { fd = socket(domain, type | SOCK_CLOEXEC, protocol); });
    return CUniqueFd(fd);
}

CUniqueFd OpenMulticastReceiver(const std::string& nsPath, const std::string& group, int port) {
    CUniqueFd sock = OpenSocketInNs(nsPath, AF_INET, SOCK_DGRAM);
    if (!sock.Valid())
        return sock;
    // Has to be set before bind to have an effect; it lets several receivers share the port on
    // Linux.
    int one = 1;
    setsockopt(sock.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    ip_mreqn mreq{};
    // Interface index 0: the namespace's route for the group picks the interface.
    if (inet_pton(AF_INET, group.c_str(), &mreq.imr_multiaddr) != 1 ||
        bind(sock.Get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        setsockopt(sock.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &mreq, sizeof mreq) != 0)
        return CUniqueFd();
    return sock;
}

bool SendToDiscoveryGroup(const std::string& ns, int count) {
    CUniqueFd fd = OpenSocketInNs(NsPath(ns), AF_INET, SOCK_DGRAM);
    EXPECT_TRUE(fd.Valid()) << "no socket in " << ns;
    if (!fd.Valid())
        return false;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(5100);
    inet_pton(AF_INET, "224.0.0.252", &to.sin_addr);
    // sizeof counts the closing zero byte, so each datagram carries 10 bytes.
    const char payload[] = "lab frame";
    for (int i = 0; i < count; ++i) {
        const ssize_t sent = sendto(fd.Get(), payload, sizeof payload, 0,
                                    reinterpret_cast<sockaddr*>(&to), sizeof to);
        EXPECT_EQ(sent, static_cast<ssize_t>(sizeof payload)) << std::strerror(errno);
        if (sent != static_cast<ssize_t>(sizeof payload))
            return false;
    }
    return true;
}

std::unique_ptr<CBackgroundProcess> StartTesterSim(const std::string& ns,
                                                   std::vector<std::string> args, int readyMs) {
    args.insert(args.begin(), ToolPath("tester-sim").string());
    auto sim = std::make_unique<CBackgroundProcess>(ns, args);
    // Also stops waiting when the simulator has ended, so an early exit does not cost the full
    // readyMs. The object is returned in every case, even when nothing was started.
    if (sim->Started())
        WaitUntil([&] { return !SimEvents(*sim, "ready").empty() || !sim->IsRunning(); }, readyMs);
    return sim;
}

std::vector<tsim::LogEntry> SimEvents(const CBackgroundProcess& sim, const std::string& ev,
                                      const tsim::LogEntry& match) {
    return tsim::FindEvents(tsim::ReadLogFile(sim.LogPath().string()), ev, match);
}

bool ReceiveDatagram(int fd, int timeoutMs, std::string& data, std::string& from) {
    pollfd pfd{fd, POLLIN, 0};
    // Waiting here keeps recvfrom from blocking beyond the time limit. Timeout and error both give
    // false, and data and from are then left as they were.
    if (poll(&pfd, 1, timeoutMs) <= 0)
        return false;
    // Larger than the biggest UDP payload over IPv4 (65507 bytes), so no datagram is cut short. An
    // empty datagram counts as received and leaves data empty.
    char buf[65536];
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&peer), &len);
    if (n < 0)
        return false;
    data.assign(buf, static_cast<size_t>(n));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    from = text;
    return true;
}

}  // namespace labnet
