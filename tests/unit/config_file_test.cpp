// The configuration file reads and writes with the private-profile rules: case-insensitive names,
// "" for anything missing, values cut at 2047 characters, and refused writes raised, not fatal.
#include <gtest/gtest.h>

#include <filesystem>

#include "TestSupport.h"
#include "common/IniFile.h"

namespace {

using testsupport::ScopedAppHome;
using testsupport::TempDir;

// One file content and a lookup in it. A null fileText and an empty one are separate cases,
// although both must read as "".
struct ReadCase {
    const char* name;
    const char* fileText;  // nullptr: no file at all
    const char* section;
    const char* key;
    std::string expected;
};

class ConfigRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ConfigRead, ReadsWhatTheFileHolds) {
    const ReadCase& c = GetParam();
    TempDir dir;
    // For the null case neither the file nor the cfg folder is created, so the read has to cope
    // with a missing path.
    if (c.fileText)
        dir.WriteFile("cfg/TolvarCenterCFG.ini", c.fileText);
    ScopedAppHome home(dir.Str());
    EXPECT_EQ(ReadConfigValue(c.section, c.key), c.expected);
}

const std::string k2046(2046, 'a');
const std::string k3000(3000, 'b');

// The names here differ from those in the file only where case is being tested. A key is looked up
// in its own section: DeviceIP under NETCARD is not found under CONNECTDEVICE.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigRead,
    testing::Values(
        ReadCase{"NoFile", nullptr, "NETCARD", "NetCardSelect", ""},
        ReadCase{"EmptyFile", "", "NETCARD", "NetCardSelect", ""},
        ReadCase{"Plain", "[NETCARD]\r\nNetCardSelect=3\r\n", "NETCARD", "NetCardSelect", "3"},
        ReadCase{"SectionAndKeyIgnoreCase", "[netcard]\nnetcardselect=4\n", "NETCARD",
                 "NetCardSelect", "4"},
        ReadCase{"KeyWithEmptyValueReadsAsMissing", "[CONNECTDEVICE]\nDeviceIP=\n", "CONNECTDEVICE",
                 "DeviceIP", ""},
        ReadCase{"KeyInAnotherSection", "[NETCARD]\nDeviceIP=1.2.3.4\n", "CONNECTDEVICE",
                 "DeviceIP", ""},
        ReadCase{"SpacesAroundTrimmed", "[A]\n  Key  =  value  \n", "A", "Key", "value"},
        ReadCase{"QuotesStripped", "[A]\nKey=\"quoted text\"\n", "A", "Key", "quoted text"},
        ReadCase{"ChineseTextKept", "[NETCARD]\nNetCardName=网卡 1\n", "NETCARD", "NetCardName",
                 "网卡 1"}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Checks both sides of the limit: 2046 and 2047 characters come back whole, and 3000 are cut to
// the first 2047. The file holds the full text, so the cut happens on reading.
TEST(ConfigReadLong, ValuesAroundTheReadLimit) {
    struct Row {
        const char* name;
        std::string stored;
        std::string expected;
    } rows[] = {{"2046", k2046, k2046},
                {"2047", std::string(2047, 'c'), std::string(2047, 'c')},
                {"3000", k3000, std::string(2047, 'b')}};
    for (const Row& row : rows) {
        // Names the row in a failure message, since the loop would otherwise not show which length
        // failed.
        SCOPED_TRACE(row.name);
        TempDir dir;
        dir.WriteFile("cfg/TolvarCenterCFG.ini", "[A]\nK=" + row.stored + "\n");
        ScopedAppHome home(dir.Str());
        EXPECT_EQ(ReadConfigValue("A", "K"), row.expected);
    }
}

TEST(ConfigWrite, FirstRunCreatesFolderAndEmptyFile) {
    TempDir dir;
    ScopedAppHome home(dir.Str());
    EnsureConfigFile();
    ASSERT_TRUE(std::filesystem::is_regular_file(dir.Path() / "cfg/TolvarCenterCFG.ini"));
    EXPECT_EQ(std::filesystem::file_size(dir.Path() / "cfg/TolvarCenterCFG.ini"), 0u);
    // The new file is empty, so any key reads as "" rather than raising.
    EXPECT_EQ(ReadConfigValue("CONTROLCENTERSTATE", "WriteLogFile"), "");
    // A second call leaves an existing file alone.
    WriteConfigValue("NETCARD", "NetCardSelect", "2");
    EnsureConfigFile();
    EXPECT_EQ(ReadConfigValue("NETCARD", "NetCardSelect"), "2");
}

// DeviceOnline is written as -5 and then as 7 under lower-case names. Both mean the same key, so 7
// replaces -5, while DeviceIP in the same section and NetCardSelect in the other stay as they
// were.
TEST(ConfigWrite, WriteIntAndReplaceKeepOtherKeys) {
    TempDir dir;
    ScopedAppHome home(dir.Str());
    EnsureConfigFile();
    CIniFile ini(GetConfigFilePath());
    ini.WriteInt("CONNECTDEVICE", "DeviceOnline", -5);
    ini.WriteInt("NETCARD", "NetCardSelect", 0);
    ini.WriteString("CONNECTDEVICE", "DeviceIP", "192.168.1.133");
    ini.WriteString("connectdevice", "deviceonline", "7");  // same key, other case
    EXPECT_EQ(ini.ReadString("CONNECTDEVICE", "DeviceOnline", ""), "7");
    EXPECT_EQ(ini.ReadString("NETCARD", "NetCardSelect", ""), "0");
    EXPECT_EQ(ini.ReadString("CONNECTDEVICE", "DeviceIP", ""), "192.168.1.133");
    ini.WriteInt("NETCARD", "NetCardSelect", -5);
    EXPECT_EQ(ini.ReadString("NETCARD", "NetCardSelect", ""), "-5");
    // The writer's spelling is what stands in the file, once per key.
    std::string text = dir.ReadFile("cfg/TolvarCenterCFG.ini");
    // A lower-case header would mean that the second write had opened a section of its own instead
    // of finding the existing one.
    EXPECT_EQ(text.find("[connectdevice]"), std::string::npos);
    EXPECT_NE(text.find("[CONNECTDEVICE]"), std::string::npos);
}

TEST(ConfigWrite, LineBreakInValueDoesNotMakeANewKey) {
    TempDir dir;
    ScopedAppHome home(dir.Str());
    EnsureConfigFile();
    WriteConfigValue("CONNECTDEVICE", "DeviceName", "bench\nDeviceIP=6.6.6.6");
    EXPECT_EQ(ReadConfigValue("CONNECTDEVICE", "DeviceIP"), "");
}

// The home folder does not exist and EnsureConfigFile is not called. Writing a value does not
// create folders by itself, so it raises.
TEST(ConfigWrite, MissingFolderIsARefusedWrite) {
    TempDir dir;
    ScopedAppHome home((dir.Path() / "no" / "such").string());
    EXPECT_THROW(WriteConfigValue("NETCARD", "NetCardSelect", "2"), CIniFileException);
}

// The last component is taken as the file name: the folders down to cfg are created, the file is
// not.
TEST(ConfigPath, DirectoriesCreatedLevelByLevel) {
    TempDir dir;
    std::string path = dir.Str() + "/a/b/cfg/TolvarCenterCFG.ini";
    CreatePathDirectories(path);
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path() / "a/b/cfg"));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(ConfigPath, OnlyTwelveLevelsAreCreated) {
    TempDir dir;
    // The temporary folder's own levels count too: fourteen more below it are cut at twelve.
    std::string deep = dir.Str();
    for (int i = 0; i < 14; ++i)
        deep += "/d" + std::to_string(i);
    CreatePathDirectories(deep + "/file.ini");
    // Counts the levels the temporary folder already uses by its separators. With "/tmp/x" that is
    // 2, leaving 10: d0 to d9 must exist and d10 must not. Both slashes are counted so that it
    // works on Windows too.
    int levels = 0;
    for (char c : dir.Str())
        levels += c == '/' || c == '\\';
    std::string expectLast = dir.Str();
    for (int i = 0; i < 12 - levels; ++i)
        expectLast += "/d" + std::to_string(i);
    EXPECT_TRUE(std::filesystem::is_directory(expectLast));
    EXPECT_FALSE(std::filesystem::exists(expectLast + "/d" + std::to_string(12 - levels)));
}

TEST(ConfigPath, PathIsUnderTheApplicationDirectory) {
    TempDir dir;
    ScopedAppHome home(dir.Str());
    // Compared by components: Windows separates by either slash.
    EXPECT_EQ(std::filesystem::path(GetConfigFilePath()),
              dir.Path() / "cfg" / "TolvarCenterCFG.ini");
}

// Reading stops at the first character that is not a digit, so "12abc" gives 12 and "abc" gives 0.
// A leading space or minus sign is accepted, and a number too large for an int is held at
// 0x7FFFFFFF instead of wrapping.
TEST(ConfigNumbers, DecimalReaderTakesLeadingDigits) {
    struct Row {
        const char* text;
        int value;
    } rows[] = {{"", 0},       {"0", 0},   {"3", 3},  {"-5", -5},
                {"12abc", 12}, {"abc", 0}, {" 7", 7}, {"99999999999", 0x7FFFFFFF}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ConfigTextToInt(row.text), row.value);
    }
}

}  // namespace
