// A configuration file grown far beyond anything the program writes (a runaway writer, a disk
// fault) is neither read nor rewritten: its keys read as missing, a write is refused and leaves
// every byte as it was, so the monitors' writes every second stay cheap. A file just under the
// limit still works as usual.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "TestSupport.h"
#include "common/IniFile.h"
#include "platform/PrivateProfile.h"

namespace {

std::string Filler(std::size_t bytes) {
    std::string text = "[FILLER]\r\n";
    for (int i = 0; text.size() < bytes; ++i)
        text += "Key" + std::to_string(i) + "=0123456789abcdef0123456789abcdef\r\n";
    return text;
}

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct SizeRow {
    const char* name;
    std::size_t nFillerBytes;
    bool bUsable;
};

class ConfigFileSize : public testing::TestWithParam<SizeRow> {};

TEST_P(ConfigFileSize, OnlyAFileWithinTheLimitIsReadAndRewritten) {
    const SizeRow& row = GetParam();
    testsupport::TempDir home;
    const std::string path = home.Str() + "/TolvarCenterCFG.ini";
    const std::string before =
        Filler(row.nFillerBytes) + "[CONNECTDEVICE]\r\nDeviceIP=192.168.1.101\r\n";
    home.WriteFile("TolvarCenterCFG.ini", before);

    CIniFile file(path);
    EXPECT_EQ(file.ReadString("CONNECTDEVICE", "DeviceIP", "none"),
              row.bUsable ? "192.168.1.101" : "none");
    if (row.bUsable) {
        EXPECT_NO_THROW(file.WriteString("NETCARD", "NetCardSelect", "0"));
        EXPECT_EQ(file.ReadString("NETCARD", "NetCardSelect", ""), "0");
    } else {
        EXPECT_THROW(file.WriteString("NETCARD", "NetCardSelect", "0"), CIniFileException);
        EXPECT_TRUE(ReadWhole(path) == before) << "the refused file is left as it was";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ConfigFileSize,
    testing::Values(SizeRow{"Small", 100, true},
                    SizeRow{"JustUnderTheLimit", platform::kMaxProfileFileBytes - 4096, true},
                    SizeRow{"JustOverTheLimit", platform::kMaxProfileFileBytes + 1, false},
                    SizeRow{"Huge50MB", 50u << 20, false}),
    [](const testing::TestParamInfo<SizeRow>& info) { return info.param.name; });

}  // namespace
