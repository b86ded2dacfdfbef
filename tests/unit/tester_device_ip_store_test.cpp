// Property: "DeviceIP" is written and read back but never as 0.0.0.0, the same address again
// leaves the store as it is, a store that refuses the write is no error, and the channel takes a
// missing connect address from it.
// platform: linux (the store is a file under XDG_CONFIG_HOME there; on Windows it is the user's
// registry, which every program of the Wine prefix shares)
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/RegistryStore.h"
#include "tester/CTesterChannel.h"
#include "tester/CTesterController.h"
#include "tester/DeviceIpRegistry.h"
#include "tester_fake_tester.h"

namespace {

using faketester::CFakeTester;

TEST(ZentrimaxControlRegistry, DeviceIPIsWrittenAndReadButNever0000) {
    testsupport::TempDir home;
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", home.Str());
    CRunState run;
    CTesterController control(run);
    EXPECT_EQ(control.ReadDeviceIP(), "");

    const std::uint8_t zero[4] = {0, 0, 0, 0};
    EXPECT_FALSE(control.WriteDeviceIP(zero));
    EXPECT_EQ(control.ReadDeviceIP(), "");

    const std::uint8_t tester[4] = {192, 168, 1, 150};
    EXPECT_TRUE(control.WriteDeviceIP(tester));
    EXPECT_EQ(control.ReadDeviceIP(), "192.168.1.150");
    // 0.0.0.0 later does not wipe the address the test program uses.
    EXPECT_FALSE(control.WriteDeviceIP(zero));
    EXPECT_EQ(control.ReadDeviceIP(), "192.168.1.150");
}

TEST(ZentrimaxControlRegistry, TheSameAddressAgainIsReadNotRewritten) {
    testsupport::TempDir home;
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", home.Str());
    CRunState run;
    CTesterController control(run);
    // A rewrite replaces the file (a new one renamed over it); a store left alone keeps its inode.
    auto inode = [] {
        struct stat st {};
        return stat(platform::RegistryStorePath().c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const std::uint8_t tester[4] = {192, 168, 1, 151};
    ASSERT_TRUE(control.WriteDeviceIP(tester));
    const auto first = inode();
    ASSERT_NE(first, 0u);
    EXPECT_TRUE(control.WriteDeviceIP(tester));
    EXPECT_EQ(inode(), first) << "the same address was written again";
    // Emptied behind the program's back, or another address: written.
    std::filesystem::remove(platform::RegistryStorePath());
    EXPECT_TRUE(control.WriteDeviceIP(tester));
    EXPECT_EQ(control.ReadDeviceIP(), "192.168.1.151");
    const std::uint8_t moved[4] = {192, 168, 1, 152};
    EXPECT_TRUE(control.WriteDeviceIP(moved));
    EXPECT_EQ(control.ReadDeviceIP(), "192.168.1.152");
}

TEST(ZentrimaxControlRegistry, ARefusedStoreIsNotAnError) {
    testsupport::TempDir home;
    home.WriteFile("not-a-folder", "x");
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", home.Str() + "/not-a-folder");
    CRunState run;
    CTesterController control(run);
    const std::uint8_t tester[4] = {10, 0, 0, 7};
    EXPECT_TRUE(control.WriteDeviceIP(tester));
    EXPECT_EQ(control.ReadDeviceIP(), "");
}

TEST(MMMComChannel, AMissingAddressIsTakenFromDeviceIP) {
    // The stored "DeviceIP" is used and becomes the connect address.
    testsupport::TempDir home;
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", home.Str());
    const std::uint8_t loopback[4] = {127, 0, 0, 1};
    ASSERT_TRUE(deviceip::Write(loopback));

    CFakeTester tester;
    CTesterChannel channel(tester.Port());
    std::vector<std::string> taken;
    channel.SetFallbackBinder([&](const std::string& a) { taken.push_back(a); });
    ASSERT_TRUE(channel.Connect("", true));
    EXPECT_EQ(channel.TargetAddress(), "127.0.0.1");
    EXPECT_EQ(taken, std::vector<std::string>{"127.0.0.1"});
    channel.Connect("", false);
}

}  // namespace
