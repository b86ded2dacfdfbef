#include "tester/DeviceIpRegistry.h"

#include "common/AddressText.h"
#include "common/IniFile.h"
#include "platform/RegistryStore.h"

namespace deviceip {

bool Write(std::span<const std::uint8_t, 4> address) {
    std::string text = FormatIp(address);
    // An unset binding must never tell the test program to talk to 0.0.0.0.
    if (text == "0.0.0.0")
        return false;
    // The binding is refreshed on every reply of the bound tester: a store that already says so
    // is read, not rewritten.
    if (Read() == text)
        return true;
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt)
        if (platform::RegistryWriteString(kKeyPath, kValueName, text))
            return true;
    // The binding goes on, but the test program will not find its tester: say so.
    const std::string store = platform::RegistryStorePath();
    ReportRefusedWrite(store, "cannot write DeviceIP to " + store +
                                  "; the test program is not told the bound tester's address.");
    return true;
}

std::string Read() {
    std::string text = platform::RegistryReadString(kKeyPath, kValueName).value_or(std::string());
    // The value is a C string in a fixed buffer: it ends at the first NUL and fits the buffer.
    if (auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    if (text.size() > kReadBufferSize - 1)
        text.resize(kReadBufferSize - 1);
    return text;
}

}  // namespace deviceip
