// A registry store that refuses "DeviceIP" leaves the test program without the bound tester's
// address: the refusal is said on standard error, naming the store, once a minute at most (the
// binding repeats the write every cycle), while the write keeps its result and nothing stops.
// platform: linux (the store is a file under XDG_CONFIG_HOME there)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "TestSupport.h"
#include "platform/RegistryStore.h"
#include "tester/DeviceIpRegistry.h"

namespace {

struct StoreRow {
    const char* name;
    // Puts something in the way of the store under the config home; nothing for a usable one.
    void (*prepare)(testsupport::TempDir& home);
    bool bRefused;
};

int Count(const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class RefusedRegistryStore : public testing::TestWithParam<StoreRow> {};

TEST_P(RefusedRegistryStore, IsReportedOnceAndTheWriteKeepsItsResult) {
    const StoreRow& row = GetParam();
    testsupport::TempDir home;
    testsupport::ScopedEnv config("XDG_CONFIG_HOME", home.Str());
    row.prepare(home);
    const std::string store = platform::RegistryStorePath();
    const std::array<std::uint8_t, 4> address{10, 0, 0, 7};

    testing::internal::CaptureStderr();
    const bool first = deviceip::Write(address);
    const bool second = deviceip::Write(address);
    const std::string said = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(first);
    EXPECT_TRUE(second);
    if (row.bRefused) {
        EXPECT_EQ(Count(said, "cannot write DeviceIP to " + store), 1) << said;
        EXPECT_EQ(deviceip::Read(), "");
    } else {
        EXPECT_EQ(said, "");
        EXPECT_EQ(deviceip::Read(), "10.0.0.7");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RefusedRegistryStore,
    testing::Values(StoreRow{"Usable", [](testsupport::TempDir&) {}, false},
                    StoreRow{"FileWhereItsFolderGoes",
                             [](testsupport::TempDir& home) { home.WriteFile("Zentrimax", "x"); },
                             true},
                    StoreRow{"FolderWhereTheStoreGoes",
                             [](testsupport::TempDir& home) {
                                 std::filesystem::create_directories(home.Str() +
                                                                     "/Zentrimax/registry.ini");
                             },
                             true}),
    [](const testing::TestParamInfo<StoreRow>& info) { return info.param.name; });

}  // namespace
