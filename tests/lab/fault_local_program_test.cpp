// lab: testers=1
// Local faults under the running program: the test program writing random bytes into the link
// area, bad clients on the local socket (oversized, garbage, cut, silent), and a configuration
// file or registry store that is huge, binary or refused. The program keeps running, keeps its
// bound tester, answers the next valid request, holds no descriptor for a client that is gone,
// and says which write it could not make; a file it refuses (read-only, or far too large to be
// one of ours) is left as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "LabNet.h"
#include "TestSupport.h"
#include "app/LocalMessageSocket.h"
#include "fault_wire_support.h"
#include "wire/LinkArea.h"

namespace {

namespace fs = std::filesystem;
using faultwire::Clock;
using faultwire::Contains;
using faultwire::CProgramRun;
using faultwire::MsSince;
using faultwire::PrintFigure;
using labnet::RunCommand;
using labnet::WaitUntil;

constexpr int kBoundMs = 30000;
constexpr char kBound[] = "\"bound\":true";
constexpr char kTesterIp[] = "192.168.1.101";

std::unique_ptr<labnet::CBackgroundProcess> StartTester() {
    auto tester = labnet::StartTesterSim("t1", {"--name", "Bench-t1"});
    EXPECT_FALSE(labnet::SimEvents(*tester, "ready").empty()) << tester->Log();
    return tester;
}

std::string ReadWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

labnet::CRunResult Sibling(CProgramRun& run, const std::vector<std::string>& args,
                           int timeoutMs = 15000) {
    std::vector<std::string> argv{labnet::ToolPath("Zentrimax.exe").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, timeoutMs, run.Env());
}

// ---- the link area ----

// The test program's side of the link area, mapped as the test program maps it.
class CLinkMapping {
public:
    CLinkMapping() {
        int fd = shm_open("/ZentrimaxMem", O_RDWR | O_CLOEXEC, 0);
        if (fd < 0)
            return;
        void* p = mmap(nullptr, linkarea::kLinkAreaSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        if (p != MAP_FAILED)
            m_pData = static_cast<std::uint8_t*>(p);
    }
    ~CLinkMapping() {
        if (m_pData)
            munmap(m_pData, linkarea::kLinkAreaSize);
    }
    CLinkMapping(const CLinkMapping&) = delete;
    CLinkMapping& operator=(const CLinkMapping&) = delete;
    bool IsOpen() const { return m_pData != nullptr; }
    void Write(std::size_t offset, std::uint8_t value) {
        std::atomic_ref<std::uint8_t>(m_pData[offset]).store(value, std::memory_order_release);
    }

private:
    std::uint8_t* m_pData = nullptr;
};

TEST(FaultLocalLink, RandomBytesInTheLinkAreaLeaveTheProgramAnsweringTheNextCommand) {
    ASSERT_TRUE(labnet::InLabPcNamespace());
    auto tester = StartTester();
    CProgramRun run;
    ASSERT_TRUE(run.WaitStatus(kBound, kBoundMs)) << run.Process().Log();
    ASSERT_EQ(Sibling(run, {"wait", "23", "1", "--timeout", "10000"}).nExitCode, 0);
    const int fdsBefore = run.OpenFds();

    // Bounded: 300 rounds of up to 16 random bytes at random offsets, 10 ms apart (about 3 s),
    // as a test program with a broken writer would leave them.
    const unsigned seed = static_cast<unsigned>(Clock::now().time_since_epoch().count());
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    {
        CLinkMapping link;
        ASSERT_TRUE(link.IsOpen());
        for (int round = 0; round < 300; ++round) {
            const int count = static_cast<int>(random() % 17);
            for (int i = 0; i < count; ++i)
                link.Write(random() % linkarea::kLinkAreaSize,
                           static_cast<std::uint8_t>(random() & 0xFF));
            usleep(10 * 1000);
        }
    }

    // The next valid command is acknowledged, the alive mark comes back, the tester stays bound.
    const auto start = Clock::now();
    const labnet::CRunResult ack = Sibling(run, {"cmd", "5", "--wait-ack", "10000"});
    EXPECT_EQ(ack.nExitCode, 0) << ack.strOutput << Sibling(run, {"dump"}).strOutput;
    PrintFigure("link_area_random_bytes", "next command acknowledged after", MsSince(start), "ms");
    EXPECT_EQ(Sibling(run, {"wait", "23", "1", "--timeout", "10000"}).nExitCode, 0);
    EXPECT_TRUE(run.Process().IsRunning()) << run.Process().Log();
    EXPECT_TRUE(run.WaitStatus(kBound, 10000)) << run.Status();
    EXPECT_LE(run.OpenFds(), fdsBefore + 2) << "descriptors before: " << fdsBefore;
}

// ---- the local socket ----

// A raw client of the program's socket: sends what a row says and reads the answer.
class CRawClient {
public:
    explicit CRawClient(const std::string& path) {
        m_nFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
        if (m_nFd >= 0 && connect(m_nFd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
            close(m_nFd);
            m_nFd = -1;
        }
    }
    ~CRawClient() {
        if (m_nFd >= 0)
            close(m_nFd);
    }
    CRawClient(const CRawClient&) = delete;
    CRawClient& operator=(const CRawClient&) = delete;
    bool Connected() const { return m_nFd >= 0; }

    // Sends as much of bytes as the program takes within the deadline (it may stop reading
    // once the request is too long).
    void Send(const std::string& bytes, int deadlineMs) {
        const auto deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
        std::size_t sent = 0;
        while (sent < bytes.size() && Clock::now() < deadline) {
            pollfd p{m_nFd, POLLOUT, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n =
                send(m_nFd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n <= 0 && errno != EAGAIN && errno != EINTR)
                return;
            if (n > 0)
                sent += static_cast<std::size_t>(n);
        }
    }
    void CloseWrite() { shutdown(m_nFd, SHUT_WR); }
    // Everything until the program closes, or the deadline.
    std::string ReadAnswer(int deadlineMs) {
        std::string answer;
        const auto deadline = Clock::now() + std::chrono::milliseconds(deadlineMs);
        char buf[512];
        while (Clock::now() < deadline) {
            pollfd p{m_nFd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const ssize_t n = recv(m_nFd, buf, sizeof(buf), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
                break;
            if (n > 0)
                answer.append(buf, static_cast<std::size_t>(n));
        }
        return answer;
    }

private:
    int m_nFd = -1;
};

std::string AskStatus(const CProgramRun& run, unsigned timeoutMs) {
    std::string answer, error;
    const std::string path =
        (run.Home().RuntimeDir() / localmsg::kFolderName / localmsg::kSocketName).string();
    if (QueryRunningInstance(path, "STATUS JSON", timeoutMs, &answer, &error) !=
        LocalQueryResult::Answered)
        return "no answer: " + error;
    return answer;
}

TEST(FaultLocalSocket, BadClientsGetTheirErrorAndTheNextClientIsServed) {
    ASSERT_TRUE(labnet::InLabPcNamespace());
    auto tester = StartTester();
    CProgramRun run;
    ASSERT_TRUE(run.WaitStatus(kBound, kBoundMs)) << run.Process().Log();
    const std::string path =
        (run.Home().RuntimeDir() / localmsg::kFolderName / localmsg::kSocketName).string();
    const int fdsBefore = run.OpenFds();
    ASSERT_GT(fdsBefore, 0);

    std::mt19937 random(7);
    std::string garbage(4096, '\0');
    // No newline in it: the whole of it is one over-long line.
    for (char& c : garbage) {
        c = static_cast<char>(random() & 0xFF);
        if (c == '\n')
            c = 'x';
    }

    struct Row {
        const char* name;
        std::string bytes;     // what the client sends
        bool bCloseWrite;      // then ends its side
        const char* szAnswer;  // the whole answer expected
    } rows[] = {
        {"oversized_4MiB_line", std::string(4u << 20, 'A') + "\n", true, "ERR request too long\n"},
        {"binary_garbage", garbage, true, "ERR request too long\n"},
        {"malformed_line", "MSG 206 207\n", true, "ERR bad message number\n"},
        {"nul_bytes_in_line", std::string("STATUS\0JSON\n", 12), true, "ERR unknown request\n"},
        {"cut_without_newline", "STATUS JS", true, "ERR incomplete request\n"},
        {"connects_and_never_sends", "", false, "ERR request timed out\n"},
        {"half_a_line_then_silence", "MSG 2", false, "ERR request timed out\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Five clients of the row, one after the other: a leak per client would show.
        for (int i = 0; i < 5; ++i) {
            CRawClient client(path);
            ASSERT_TRUE(client.Connected());
            client.Send(row.bytes, 3000);
            if (row.bCloseWrite)
                client.CloseWrite();
            if (i == 0 && !row.bCloseWrite) {
                // While this client keeps silent, another one is still served within the time
                // `tolvar-center --status` waits.
                const auto start = Clock::now();
                const std::string answer = AskStatus(run, 5000);
                EXPECT_EQ(answer.rfind("OK\n", 0), 0u) << answer;
                PrintFigure(std::string("socket_") + row.name, "status answered beside it after",
                            MsSince(start), "ms");
            }
            EXPECT_EQ(client.ReadAnswer(i == 0 ? 5000 : 4000), row.szAnswer);
            if (HasFailure())
                break;
        }
        const std::string answer = AskStatus(run, 5000);
        EXPECT_TRUE(Contains(answer, kBound)) << answer;
    }
    EXPECT_TRUE(run.Process().IsRunning()) << run.Process().Log();
    const int fdsAfter = run.OpenFds();
    PrintFigure("socket_bad_clients", "open descriptors after 35 bad clients, beyond those before",
                fdsAfter - fdsBefore, "more");
    EXPECT_LE(fdsAfter, fdsBefore + 2) << "descriptors before: " << fdsBefore;
}

// ---- the configuration file and the registry store ----

// Without these capabilities root obeys the file modes like any user: the read-only cases then
// refuse the program for real.
const std::vector<std::string> kWithoutFileOverride{
    "setpriv", "--bounding-set=-dac_override,-dac_read_search,-fowner", "--"};

std::string HugeConfiguration() {
    // About 50 MB of keys in a section of its own before the program's sections.
    std::string text = "[FILLER]\r\n";
    text.reserve(52u << 20);
    char line[80];
    for (int i = 0; text.size() < (50u << 20); ++i) {
        std::snprintf(line, sizeof(line), "Key%07d=%s\r\n", i, "0123456789abcdef0123456789abcdef");
        text += line;
    }
    return text + "[CONNECTDEVICE]\r\nDeviceIPDefault=10.0.0.5\r\n";
}

std::string BinaryConfiguration() {
    std::mt19937 random(11);
    std::string text(256u << 10, '\0');
    for (char& c : text)
        c = static_cast<char>(random() & 0xFF);
    return text;
}

struct ConfigRow {
    const char* name;
    // Prepares the home before the program starts.
    std::function<void(const labnet::CTempHome&)> prepare;
    bool bRefusedConfig;  // writes of the configuration file are refused, the file stays as it was
    bool bRefusedRegistry;  // writes of the registry store are refused
};

fs::path ConfigPath(const labnet::CTempHome& home) {
    return home.AppDir() / "cfg" / "TolvarCenterCFG.ini";
}
fs::path RegistryFolder(const labnet::CTempHome& home) {
    return home.ConfigDir() / "Zentrimax";
}

void WriteConfig(const labnet::CTempHome& home, const std::string& text, fs::perms mode) {
    std::ofstream(ConfigPath(home), std::ios::binary) << text;
    fs::permissions(ConfigPath(home), mode);
}

class FaultLocalConfig : public testing::TestWithParam<ConfigRow> {};

TEST_P(FaultLocalConfig, ProgramRunsBindsAndSaysWhatItCouldNotWrite) {
    ASSERT_TRUE(labnet::InLabPcNamespace());
    const ConfigRow& row = GetParam();
    auto tester = StartTester();
    std::string configBefore;
    const auto start = Clock::now();
    CProgramRun run({}, kWithoutFileOverride, [&](const labnet::CTempHome& home) {
        row.prepare(home);
        configBefore = ReadWhole(ConfigPath(home));
    });

    ASSERT_TRUE(run.WaitStatus(kBound, kBoundMs)) << run.Process().Log();
    PrintFigure(std::string("config_") + row.name, "tester bound after", MsSince(start), "ms");
    // The search goes on while the program works through its files: a tester that appears now
    // is still listed within its usual time.
    EXPECT_TRUE(run.WaitStatus(std::string("\"ip\":\"") + kTesterIp, 5000));

    const std::string configAfter = ReadWhole(ConfigPath(run.Home()));
    const std::string registry = ReadWhole(RegistryFolder(run.Home()) / "registry.ini");
    const std::string log = run.Process().Log();
    if (row.bRefusedConfig) {
        EXPECT_TRUE(WaitUntil(
            [&] { return Contains(run.Process().Log(), "cannot write the configuration file"); },
            10000))
            << run.Process().Log();
        EXPECT_EQ(configAfter, configBefore) << "a refused file is left as it was";
    } else {
        // The card the program chose at its start is saved.
        EXPECT_TRUE(Contains(configAfter, "NetCardMac=")) << configAfter.substr(0, 400);
        EXPECT_FALSE(Contains(log, "cannot write the configuration file")) << log;
        // Nothing of the old content is lost (the binary file's lines come back with CR LF).
        EXPECT_GE(configAfter.size(), configBefore.size());
    }
    if (row.bRefusedRegistry) {
        EXPECT_FALSE(Contains(registry, "DeviceIP=")) << registry;
        EXPECT_TRUE(WaitUntil(
            [&] { return Contains(run.Process().Log(), "cannot write DeviceIP"); }, 10000))
            << run.Process().Log();
    } else {
        EXPECT_TRUE(WaitUntil(
            [&] {
                return Contains(ReadWhole(RegistryFolder(run.Home()) / "registry.ini"),
                                "DeviceIP=192.168.1.101");
            },
            10000));
    }
    // Still there a while later, still answering.
    EXPECT_TRUE(run.Process().IsRunning()) << run.Process().Log();
    EXPECT_TRUE(Contains(AskStatus(run, 5000), kBound));
    EXPECT_EQ(run.Process().Stop(SIGTERM, 15000), 0) << run.Process().Log();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, FaultLocalConfig,
    testing::Values(ConfigRow{"huge_50MB",
                              [](const labnet::CTempHome& home) {
                                  WriteConfig(home, HugeConfiguration(), fs::perms(0644));
                              },
                              true, false},
                    ConfigRow{"binary",
                              [](const labnet::CTempHome& home) {
                                  WriteConfig(home, BinaryConfiguration(), fs::perms(0644));
                              },
                              false, false},
                    ConfigRow{"read_only_file",
                              [](const labnet::CTempHome& home) {
                                  WriteConfig(home, "[CONNECTDEVICE]\r\nDeviceIP=10.9.9.9\r\n",
                                              fs::perms(0444));
                              },
                              true, false},
                    ConfigRow{"read_only_folder_without_file",
                              [](const labnet::CTempHome& home) {
                                  fs::permissions(home.AppDir() / "cfg", fs::perms(0555));
                              },
                              true, false},
                    ConfigRow{"registry_store_read_only",
                              [](const labnet::CTempHome& home) {
                                  fs::create_directories(RegistryFolder(home));
                                  fs::permissions(RegistryFolder(home), fs::perms(0500));
                              },
                              false, true}),
    [](const testing::TestParamInfo<ConfigRow>& info) { return info.param.name; });

}  // namespace
