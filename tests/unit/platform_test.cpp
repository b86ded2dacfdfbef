// The OS layer does what the program relies on: the registry store keeps values private, shared
// memory is shared, processes are found by image name, and the application folder can be moved.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "TestSupport.h"
#include "platform/AppDirectory.h"
#include "platform/Clock.h"
#include "platform/DynamicLibrary.h"
#include "platform/ProcessList.h"
#include "platform/RegistryStore.h"
#include "platform/SharedMemory.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST(RegistryStore, WritesReadsAndKeepsThePrivateModes) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.Str());
    EXPECT_FALSE(platform::RegistryReadString("Software\\Zentrimax", "DeviceIP").has_value());
    ASSERT_TRUE(platform::RegistryWriteString("Software\\Zentrimax", "DeviceIP", "192.168.1.20"));
    ASSERT_TRUE(platform::RegistryWriteString("Software\\Other", "DeviceIP", "10.0.0.1"));
    EXPECT_EQ(platform::RegistryReadString("Software\\Zentrimax", "DeviceIP"), "192.168.1.20");
    EXPECT_EQ(platform::RegistryReadString("software\\zentrimax", "deviceip"), "192.168.1.20");
    EXPECT_EQ(platform::RegistryReadString("Software\\Other", "DeviceIP"), "10.0.0.1");
    ASSERT_TRUE(platform::RegistryWriteString("Software\\Zentrimax", "DeviceIP", ""));
    EXPECT_EQ(platform::RegistryReadString("Software\\Zentrimax", "DeviceIP"), "");
    EXPECT_EQ(platform::RegistryStorePath(), dir.Str() + "/Zentrimax/registry.ini");
    EXPECT_EQ(ModeOf(dir.Str() + "/Zentrimax"), 0700u);
    EXPECT_EQ(ModeOf(platform::RegistryStorePath()), 0600u);
}

TEST(RegistryStore, FallsBackToHomeConfig) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
    ScopedEnv home("HOME", dir.Str());
    EXPECT_EQ(platform::RegistryStorePath(), dir.Str() + "/.config/Zentrimax/registry.ini");
    EXPECT_TRUE(platform::RegistryWriteString("Software\\Zentrimax", "DeviceIP", "1.2.3.4"));
    EXPECT_EQ(platform::RegistryReadString("Software\\Zentrimax", "DeviceIP"), "1.2.3.4");
}

TEST(RegistryStore, UnwritableStoreReportsFailure) {
    ScopedEnv config("XDG_CONFIG_HOME", "/proc/no-such-folder");
    EXPECT_FALSE(platform::RegistryWriteString("Software\\Zentrimax", "DeviceIP", "1.2.3.4"));
}

TEST(SharedMemory, TwoMappingsSeeTheSameBytes) {
    std::string name = "/tolvar-test-shm-" + std::to_string(getpid());
    platform::CSharedMemory a, b;
    ASSERT_TRUE(a.Open(name, 5000)) << a.Error();
    ASSERT_TRUE(b.Open(name, 5000)) << b.Error();
    EXPECT_EQ(ModeOf("/dev/shm" + name), 0600u);
    a.Data()[21] = 5;
    a.Data()[4999] = 0x7E;
    EXPECT_EQ(b.Data()[21], 5);
    EXPECT_EQ(b.Data()[4999], 0x7E);
    EXPECT_TRUE(platform::CSharedMemory::Unlink(name));
}

TEST(SharedMemory, LeftoverSmallerSegmentIsGrown) {
    std::string name = "/tolvar-test-shm-small-" + std::to_string(getpid());
    {
        platform::CSharedMemory small;
        ASSERT_TRUE(small.Open(name, 100));
        small.Data()[10] = 42;
    }
    platform::CSharedMemory full;
    ASSERT_TRUE(full.Open(name, 5000)) << full.Error();
    EXPECT_EQ(full.Data()[10], 42);
    full.Data()[4999] = 1;  // would fault if the segment had kept its old size
    platform::CSharedMemory::Unlink(name);
}

TEST(ProcessList, ImageNameIsTheLastPathComponent) {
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
    EXPECT_GE(platform::CountProcessesByImageName(self), 1);
    std::string upper = self;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(platform::CountProcessesByImageName(upper), 0);
    EXPECT_EQ(platform::CountProcessesByImageName(self.substr(1)), 0);
}

TEST(ProcessList, LeavesOutProcessesWithAnExceptedArgument) {
    // A process of a name of its own whose arguments hold a marker.
    const std::string image = "tolvar-plist-" + std::to_string(getpid());
    const std::string script = "exec -a " + image + " sleep 30";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        execlp("bash", "bash", "-c", script.c_str(), "x", static_cast<char*>(nullptr));
        _exit(127);
    }
    // sleep's own argument "30" stands for the marker.
    for (int waited = 0; waited < 5000 && platform::CountProcessesByImageName(image) != 1;
         waited += 20)
        platform::SleepMs(20);
    ASSERT_EQ(platform::CountProcessesByImageName(image), 1);
    EXPECT_EQ(platform::CountProcessesByImageName(image, {"--status", "30"}), 0);
    EXPECT_EQ(platform::CountProcessesByImageName(image, {"--status", "3"}), 1);
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(DynamicLibrary, MissingLibraryAndExportAreNotErrors) {
    platform::CDynamicLibrary lib;
    EXPECT_FALSE(lib.Load("/nonexistent/libZMService.so"));
    EXPECT_EQ(lib.Symbol("SetHook"), nullptr);
    ASSERT_TRUE(lib.Load("libm.so.6"));
    EXPECT_NE(lib.Symbol("cos"), nullptr);
    EXPECT_EQ(lib.Symbol("SetHook"), nullptr);
}

TEST(AppDirectory, OverrideThenEnvironmentThenExecutableFolder) {
    ScopedEnv env("TOLVAR_HOME", std::nullopt);
    std::string exe = platform::GetExecutablePath();
    EXPECT_EQ(platform::GetAppDirectory(), exe.substr(0, exe.rfind('/') + 1));
    {
        ScopedEnv home("TOLVAR_HOME", "/srv/tolvar");
        EXPECT_EQ(platform::GetAppDirectory(), "/srv/tolvar/");
        platform::SetAppDirectoryOverride("/home/op/tv/");
        EXPECT_EQ(platform::GetAppDirectory(), "/home/op/tv/");
        platform::SetAppDirectoryOverride("");
    }
}

}  // namespace
