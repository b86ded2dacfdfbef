// Fuzz target: any bytes as the configuration file cfg/TolvarCenterCFG.ini and as the registry
// store go through the private-profile reader and the texts the program takes from them; a write
// of one key (any value: a tester's name from the wire is written too) must then read back as
// written and leave every other key of the program unchanged, and the default address list must
// settle after one load and save.
//
// Input (FuzzedDataProvider): the value to write, which key to write, whether a DeviceIP goes to
// the registry store and its four octets; the rest is the file's content (the registry store gets
// the same bytes).
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "capture/TesterTables.h"
#include "common/AddressText.h"
#include "common/IniFile.h"
#include "common/TesterAddresses.h"
#include "engine/CEngine.h"
#include "platform/AppDirectory.h"
#include "tester/DeviceIpRegistry.h"

namespace {

struct CKey {
    const char* section;
    const char* key;
};

// Every key the program reads or writes.
constexpr CKey kKeys[] = {
    {kSectionNetCard, "NetCardSelect"},
    {kSectionNetCard, "NetCardName"},
    {kSectionNetCard, "NetCardID"},
    {kSectionNetCard, "NetCardIP"},
    {kSectionNetCard, "NetCardMask"},
    {kSectionNetCard, "NetCardGate"},
    {kSectionNetCard, "NetCardMac"},
    {kSectionConnectDevice, "DeviceIP"},
    {kSectionConnectDevice, "DeviceMAC"},
    {kSectionConnectDevice, "DeviceIPDefault"},
    {kSectionControlCenterState, "WriteLogFile"},
    // The chosen tester's name, model and serial number come from its reply on the wire.
    {kSectionConnectDevice, "DeviceName"},
    {kSectionConnectDevice, "DeviceModel"},
    {kSectionConnectDevice, "DeviceSN"},
    {kSectionConnectDevice, "DeviceOnline"},
};
constexpr std::size_t kKeyCount = sizeof(kKeys) / sizeof(kKeys[0]);
constexpr std::size_t kDefaultListKey = 9;
static_assert(std::string_view(kKeys[kDefaultListKey].key) == "DeviceIPDefault");
constexpr std::size_t kReadLimit = 2047;

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// What a written value reads back as, with the private-profile rules: line breaks become blanks
// (a value is one line), blanks at either end go, one pair of matching quotes goes, and the read
// is cut at its limit.
std::string ExpectedReadBack(std::string value) {
    for (char& c : value)
        if (c == '\n' || c == '\r')
            c = ' ';
    std::size_t begin = 0, end = value.size();
    while (begin < end && IsBlank(value[begin]))
        ++begin;
    while (end > begin && IsBlank(value[end - 1]))
        --end;
    value = value.substr(begin, end - begin);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    if (value.size() > kReadLimit)
        value.resize(kReadLimit);
    return value;
}

std::array<std::string, kKeyCount> ReadAll(const CIniFile& file) {
    std::array<std::string, kKeyCount> values;
    for (std::size_t i = 0; i < kKeyCount; ++i)
        values[i] = file.ReadString(kKeys[i].section, kKeys[i].key, "");
    return values;
}

// The texts the program turns into numbers and addresses.
void DecodeValues(const std::array<std::string, kKeyCount>& values) {
    for (const std::string& value : values) {
        (void)ConfigTextToInt(value);
        std::array<std::uint8_t, 6> mac{};
        ParseAddressText(value, mac);
        std::array<std::uint8_t, 4> ip{};
        ParseAddressText(value, ip);
    }
}

bool HoldsFactoryAddresses(const std::vector<std::string>& entries) {
    bool has1 = false, has2 = false;
    for (const std::string& e : entries) {
        has1 = has1 || e.find(kDefaultTesterIp1) != std::string::npos;
        has2 = has2 || e.find(kDefaultTesterIp2) != std::string::npos;
    }
    return has1 && has2;
}

// Load and save as the engine does at start and end: the list stays within its capacity, always
// holds the factory addresses, and a second start and end change the saved value no more.
void CheckDefaultList(const std::string& value) {
    constexpr std::size_t kCapacity = CTesterTables::kDefaultListSize;
    std::vector<std::string> loaded = ParseDefaultAddressList(value, kCapacity);
    FUZZ_CHECK(loaded.size() <= kCapacity);
    FUZZ_CHECK(HoldsFactoryAddresses(loaded));
    std::string saved1 = JoinDefaultAddressList(loaded);
    std::vector<std::string> again = ParseDefaultAddressList(saved1, kCapacity);
    FUZZ_CHECK(HoldsFactoryAddresses(again));
    std::string saved2 = JoinDefaultAddressList(again);
    std::string saved3 = JoinDefaultAddressList(ParseDefaultAddressList(saved2, kCapacity));
    FUZZ_CHECK(saved3 == saved2);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& dir = fuzzsupport::ScratchDir();
    platform::SetAppDirectoryOverride(dir + "app");
    setenv("XDG_CONFIG_HOME", (dir + "config").c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string value = input.ConsumeRandomLengthString(3000);
    const CKey& written = kKeys[input.ConsumeIntegralInRange<std::size_t>(0, kKeyCount - 1)];
    const bool bRegistry = input.ConsumeBool();
    std::array<std::uint8_t, 4> deviceIp{};
    for (std::uint8_t& octet : deviceIp)
        octet = input.ConsumeIntegral<std::uint8_t>();
    const std::string content = input.ConsumeRemainingBytesAsString();

    // The configuration file.
    const std::string path = GetConfigFilePath();
    fuzzsupport::WriteWholeFile(path, content);
    CIniFile file(path);
    const std::array<std::string, kKeyCount> before = ReadAll(file);
    DecodeValues(before);
    for (const std::string& v : before)
        FUZZ_CHECK(v.size() <= kReadLimit);
    CheckDefaultList(before[kDefaultListKey]);

    try {
        file.WriteString(written.section, written.key, value);
    } catch (const CIniFileException&) {
        FUZZ_CHECK(!"a write to the scratch folder was refused");
    }
    const std::array<std::string, kKeyCount> after = ReadAll(file);
    for (std::size_t i = 0; i < kKeyCount; ++i) {
        if (&kKeys[i] == &written)
            FUZZ_CHECK(after[i] == ExpectedReadBack(value));
        else
            FUZZ_CHECK(after[i] == before[i]);
    }

    // The registry store: the same reader under another name, and the DeviceIP round trip.
    if (bRegistry) {
        const std::string store = (fuzzsupport::ScratchDir() + "config/Zentrimax/registry.ini");
        fuzzsupport::WriteWholeFile(store, content);
        const std::string read = deviceip::Read();
        FUZZ_CHECK(read.size() < deviceip::kReadBufferSize && read.find('\0') == std::string::npos);
        const bool bWritten = deviceip::Write(deviceIp);
        FUZZ_CHECK(bWritten == (FormatIp(deviceIp) != "0.0.0.0"));
        FUZZ_CHECK(deviceip::Read() == (bWritten ? FormatIp(deviceIp) : read));
    }
    return 0;
}
