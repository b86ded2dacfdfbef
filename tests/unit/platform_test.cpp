// The OS layer does what the program relies on: the registry store keeps values private, shared
// memory is shared, processes are found by image name, and the application folder can be moved.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

#include "TestSupport.h"
#include "platform/AppDirectory.h"
#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "platform/ProcessList.h"
#include "platform/RegistryStore.h"
#include "platform/SharedMemory.h"
#include "platform/Signals.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Masking with 0777 drops the file type and the special bits, so the result compares directly with
// 0700 or 0600. A failing stat is recorded with the path but does not end the test. The struct
// starts zeroed so that the value returned is still defined.
mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST(RegistryStore, WritesReadsAndKeepsThePrivateModes) {
    TempDir dir;
    // Must come before the first registry call: it points the store into the fresh temporary
    // folder, which is why the first read finds no value at all.
    ScopedEnv config("XDG_CONFIG_HOME", dir.Str());
    EXPECT_FALSE(platform::RegistryReadString("Software\\Zentrimax", "DeviceIP").has_value());
    ASSERT_TRUE(platform::RegistryWriteString("Software\\Zentrimax", "DeviceIP", "192.168.1.20"));
    // The same value name under a second key shows that the key is part of the lookup. If values
    // were held by name alone, the next read would give 10.0.0.1.
    ASSERT_TRUE(platform::RegistryWriteString("Software\\Other", "DeviceIP", "10.0.0.1"));
    EXPECT_EQ(platform::RegistryReadString("Software\\Zentrimax", "DeviceIP"), "192.168.1.20");
    // Keys and value names are found whatever their letter case, unlike process image names, which
    // must match exactly.
    EXPECT_EQ(platform::RegistryReadString("software\\zentrimax", "deviceip"), "192.168.1.20");
    EXPECT_EQ(platform::RegistryReadString("Software\\Other", "DeviceIP"), "10.0.0.1");
    // An empty string is a stored value and not a deletion: the read gives an optional holding "",
    // where the read before the first write gave no value.
    ASSERT_TRUE(platform::RegistryWriteString("Software\\Zentrimax", "DeviceIP", ""));
    EXPECT_EQ(platform::RegistryReadString("Software\\Zentrimax", "DeviceIP"), "");
    EXPECT_EQ(platform::RegistryStorePath(), dir.Str() + "/Zentrimax/registry.ini");
    // Checked after the writes because the folder and the file have to exist for stat. Only the
    // owner may enter the folder or read and write the file.
    EXPECT_EQ(ModeOf(dir.Str() + "/Zentrimax"), 0700u);
    EXPECT_EQ(ModeOf(platform::RegistryStorePath()), 0600u);
}

TEST(RegistryStore, FallsBackToHomeConfig) {
    TempDir dir;
    // With the variable unset rather than set to some path, the store has to be derived from HOME,
    // which points to the temporary folder as well.
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", dir.Str());
    EXPECT_EQ(platform::RegistryStorePath(), dir.Str() + "/.config/Zentrimax/registry.ini");
    EXPECT_TRUE(platform::RegistryWriteString("Software\\Zentrimax", "DeviceIP", "1.2.3.4"));
    EXPECT_EQ(platform::RegistryReadString("Software\\Zentrimax", "DeviceIP"), "1.2.3.4");
}

TEST(RegistryStore, UnwritableStoreReportsFailure) {
    // Folders cannot be created under /proc, not even by root, so the write fails whichever user
    // runs the tests.
    ScopedEnv config("XDG_CONFIG_HOME", "/proc/no-such-folder");
    EXPECT_FALSE(platform::RegistryWriteString("Software\\Zentrimax", "DeviceIP", "1.2.3.4"));
}

TEST(SharedMemory, TwoMappingsSeeTheSameBytes) {
    // The process id keeps test programs running at the same time off each other's segment. The
    // leading slash also lets the name be appended to /dev/shm for the mode check.
    std::string name = "/tolvar-test-shm-" + std::to_string(getpid());
    platform::CSharedMemory a, b;
    ASSERT_TRUE(a.Open(name, 5000)) << a.Error();
    ASSERT_TRUE(b.Open(name, 5000)) << b.Error();
    EXPECT_EQ(ModeOf("/dev/shm" + name), 0600u);
    a.Data()[21] = 5;
    // The last of the 5000 bytes. With 4096-byte pages it lies on the second page, so the test
    // covers more than the first page of the mapping.
    a.Data()[4999] = 0x7E;
    EXPECT_EQ(b.Data()[21], 5);
    EXPECT_EQ(b.Data()[4999], 0x7E);
    // A named segment outlives the process that made it, so the name has to be removed explicitly.
    EXPECT_TRUE(platform::CSharedMemory::Unlink(name));
}

TEST(SharedMemory, LeftoverSmallerSegmentIsGrown) {
    std::string name = "/tolvar-test-shm-small-" + std::to_string(getpid());
    {
        // The inner scope destroys this object without unlinking the name, which leaves a 100-byte
        // segment behind for the second Open to find.
        platform::CSharedMemory small;
        ASSERT_TRUE(small.Open(name, 100));
        small.Data()[10] = 42;
    }
    platform::CSharedMemory full;
    ASSERT_TRUE(full.Open(name, 5000)) << full.Error();
    // The old content survives, so the leftover segment is extended and not replaced by a new one.
    EXPECT_EQ(full.Data()[10], 42);
    full.Data()[4999] = 1;  // would fault if the segment had kept its old size
    platform::CSharedMemory::Unlink(name);
}

TEST(ProcessList, ImageNameIsTheLastPathComponent) {
    // Both slash and backslash separate components, and spaces do not. A path that ends in a
    // separator has an empty last component, so "/opt/x/" gives "".
    struct Row {
        const char* argv0;
        const char* image;
    } rows[] = {{"/usr/bin/Zentrimax.exe", "Zentrimax.exe"},
                {"C:\\Program Files\\Zentrimax\\Zentrimax.exe", "Zentrimax.exe"},
                {"Kiva.exe", "Kiva.exe"},
                {"/opt/x/", ""}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.argv0);
        EXPECT_EQ(platform::ImageNameOf(row.argv0), row.image);
    }
}

TEST(ProcessList, FindsThisProcessByExactName) {
    std::string self = platform::ImageNameOf(platform::GetExecutablePath());
    // At least one and not exactly one, because another copy of this test program may be running.
    EXPECT_GE(platform::CountProcessesByImageName(self), 1);
    std::string upper = self;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Image names are compared with their letter case, so the upper-case form matches nothing.
    EXPECT_EQ(platform::CountProcessesByImageName(upper), 0);
    // Without its first character the name is only a suffix of the real one. Finding nothing shows
    // that whole names are compared.
    EXPECT_EQ(platform::CountProcessesByImageName(self.substr(1)), 0);
}

TEST(ProcessList, LeavesOutProcessesWithAnExceptedArgument) {
    // A process of a name of its own whose arguments hold a marker.
    const std::string image = "tolvar-plist-" + std::to_string(getpid());
    // The exec replaces bash by sleep under the same process id, with the image name as its first
    // argument. The id returned by fork is therefore the one to kill at the end.
    const std::string script = "exec -a " + image + " sleep 30";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execlp("bash", "bash", "-c", script.c_str(), "x", static_cast<char*>(nullptr));
        // Reached only if bash could not be started. Leaving at once keeps the child from running
        // on into the rest of the test program as a second copy.
        _exit(127);
    }
    // sleep's own argument "30" stands for the marker.
    for (int waited = 0; waited < 5000 && platform::CountProcessesByImageName(image) != 1;
         waited += 20)
        platform::SleepMs(20);
    // fork returns before the child has become sleep, so the loop above polls for up to 5 seconds
    // until the name appears.
    ASSERT_EQ(platform::CountProcessesByImageName(image), 1);
    // One matching entry is enough to leave the process out: "30" is among its arguments,
    // "--status" is not.
    EXPECT_EQ(platform::CountProcessesByImageName(image, {"--status", "30"}), 0);
    // Exceptions match whole arguments. "3" is only the start of "30", so the process still
    // counts.
    EXPECT_EQ(platform::CountProcessesByImageName(image, {"--status", "3"}), 1);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// A folder laid out as /proc: each process folder with the given command line (NULs between the
// arguments), a directory in place of the file (reading it fails as for a process that ended
// during the read), or no command line at all (a process gone before the open).
struct ProcEntry {
    // Text and not a number, so that an entry can also be a folder such as "self", which is no
    // process id.
    const char* pid;
    enum class Kind { CommandLine, Unreadable, Missing } kind;
    // A std::string because command lines hold NUL bytes. It is written only for the CommandLine
    // kind.
    std::string cmdline;
};

TEST(ProcessList, ProcessesThatCannotBeReadAreLeftOut) {
    using Kind = ProcEntry::Kind;
    using namespace std::string_literals;
    // The s suffix keeps the embedded NULs. As a plain C string the first command line would end
    // after "Zentrimax.exe" and lose "hold".
    const ProcEntry entries[] = {
        {"100", Kind::CommandLine, "Zentrimax.exe\0hold\0"s},
        {"101", Kind::Unreadable, ""},
        {"102", Kind::Missing, ""},
        {"103", Kind::CommandLine, ""},  // a kernel thread
        {"104", Kind::CommandLine, "C:\\Kiva\\Kiva.exe\0--status\0"s},
        {"105", Kind::Unreadable, ""},
        {"self", Kind::CommandLine, "Zentrimax.exe\0"s},  // not a process
    };
    TempDir root;
    for (const ProcEntry& e : entries) {
        const std::filesystem::path folder = root.Path() / e.pid;
        // Made for each kind, so a Missing entry is a process folder that simply has no cmdline in
        // it.
        std::filesystem::create_directories(folder);
        if (e.kind == Kind::CommandLine)
            root.WriteFile(std::string(e.pid) + "/cmdline", e.cmdline);
        else if (e.kind == Kind::Unreadable)
            std::filesystem::create_directory(folder / "cmdline");
    }
    std::vector<std::string> names;
    ASSERT_NO_THROW(names = platform::ListProcessImageNames(root.Str()));
    // Sorted because the order in which a directory lists its entries is not fixed.
    std::sort(names.begin(), names.end());
    // Of the seven folders only 100 and 104 give a name: 101 and 105 cannot be read, 102 has no
    // file, 103 is empty and "self" is not numeric.
    EXPECT_EQ(names, (std::vector<std::string>{"Kiva.exe", "Zentrimax.exe"}));
    EXPECT_EQ(platform::CountProcessesByImageName("Zentrimax.exe", {}, root.Str()), 1);
    EXPECT_EQ(platform::CountProcessesByImageName("Kiva.exe", {"--status"}, root.Str()), 0);
}

TEST(ProcessList, ReadsWhileManyShortLivedProcessesComeAndGo) {
    // Long command lines take several reads each, so processes end in the middle of one.
    const std::string arg(4000, 'x');
    // The argument list is passed as non-const pointers, hence the casts. All 32 long arguments
    // point to the one string, about 128,000 characters per command line, and that string must
    // outlive the thread.
    std::vector<char*> argv{const_cast<char*>("true")};
    for (int i = 0; i < 32; ++i)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    std::thread churn([&] {
        const std::uint64_t start = platform::TickCount();
        // Three limits end the thread: the stop flag, 5000 processes or 3 seconds. The time limit
        // is twice that of the scans below.
        while (!stop.load() && started.load() < 5000 && platform::TickCount() - start < 3000) {
            pid_t pid = -1;
            if (posix_spawnp(&pid, "true", nullptr, nullptr, argv.data(), environ) == 0) {
                started.fetch_add(1);
                // Each child is reaped before the next one starts, so no zombies pile up.
                waitpid(pid, nullptr, 0);
            }
        }
    });
    const std::string self = platform::ImageNameOf(platform::GetExecutablePath());
    const std::uint64_t start = platform::TickCount();
    std::string thrown;
    for (int scans = 0; scans < 400 && platform::TickCount() - start < 1500; ++scans) {
        // An exception is kept as text and not let through: leaving the test with the thread still
        // joinable would end the whole program.
        try {
            EXPECT_GE(platform::CountProcessesByImageName(self), 1);
            platform::ListProcessImageNames();
        } catch (const std::exception& e) {
            thrown = e.what();
            break;
        }
    }
    stop.store(true);
    churn.join();
    EXPECT_EQ(thrown, "");
    // Without this check the test would also pass if no process had ever been started.
    EXPECT_GT(started.load(), 0);
}

// Without the capture right the operator reads the command that grants it to this very program,
// ready to paste into a shell.
TEST(CaptureRight, RemedyNamesTheCapabilityAndTheProgram) {
    // A plain path stays bare and one with a space goes into single quotes. A quote inside the
    // path closes the quoting, adds an escaped quote and opens it again, as in
    // '/opt/it'\''s/tolvar-center'.
    const struct {
        const char* path;
        const char* command;
    } cases[] = {
        {"/usr/bin/tolvar-center", "setcap cap_net_raw,cap_net_admin+ep /usr/bin/tolvar-center"},
        {"/opt/tolvar dir/tolvar-center",
         "setcap cap_net_raw,cap_net_admin+ep '/opt/tolvar dir/tolvar-center'"},
        {"/opt/it's/tolvar-center",
         "setcap cap_net_raw,cap_net_admin+ep '/opt/it'\\''s/tolvar-center'"},
    };
    for (const auto& c : cases) {
        const std::string text = platform::CaptureRightRemedy(c.path);
        EXPECT_NE(text.find("CAP_NET_RAW"), std::string::npos) << text;
        // The command must be the very end of the text, with something before it, so that it can
        // be copied without trailing words.
        EXPECT_TRUE(
            text.size() > std::strlen(c.command) &&
            text.compare(text.size() - std::strlen(c.command), std::string::npos, c.command) == 0)
            << text;
    }
}

TEST(DynamicLibrary, MissingLibraryAndExportAreNotErrors) {
    platform::CDynamicLibrary lib;
    EXPECT_FALSE(lib.Load("/nonexistent/libZMService.so"));
    // After a failed load the object stays usable: a lookup gives null, and the same object loads
    // another library next.
    EXPECT_EQ(lib.Symbol("SetHook"), nullptr);
    ASSERT_TRUE(lib.Load("libm.so.6"));
    EXPECT_NE(lib.Symbol("cos"), nullptr);
    EXPECT_EQ(lib.Symbol("SetHook"), nullptr);
}

TEST(AppDirectory, OverrideThenEnvironmentThenExecutableFolder) {
    ScopedEnv env("TOLVAR_HOME", std::nullopt);
    std::string exe = platform::GetExecutablePath();
    // Cutting one past the last slash keeps that slash, since the application folder is given with
    // it.
    EXPECT_EQ(platform::GetAppDirectory(), exe.substr(0, exe.rfind('/') + 1));
    {
        ScopedEnv home("TOLVAR_HOME", "/srv/tolvar");
        // The missing final slash is added. The override below already has one and does not get a
        // second.
        EXPECT_EQ(platform::GetAppDirectory(), "/srv/tolvar/");
        // The environment variable is still set here, so the next check shows that the override
        // wins over it.
        platform::SetAppDirectoryOverride("/home/op/tv/");
        EXPECT_EQ(platform::GetAppDirectory(), "/home/op/tv/");
        platform::SetAppDirectoryOverride("");
    }
}

}  // namespace
