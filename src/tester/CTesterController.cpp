/*
 * Finds out what state a tester is in by polling a status word over its channel; if that stays
 * silent, it loads a program image and polls a second word until the program reports itself. One
 * exchange on the calling thread spans the probe, the download and the second poll. The rest keeps
 * the device address and turns the test program's configuration text into two shared values.
 */
#include "tester/CTesterController.h"

#include <array>

#include "app/CTolvarControlApp.h"
#include "common/AddressText.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "platform/AppDirectory.h"
#include "platform/Clock.h"
#include "platform/FileSystem.h"
#include "tester/DeviceIpRegistry.h"
#include "wire/TesterMemory.h"

namespace {

constexpr char kComSubKey[] = "Com_Sub:";
constexpr char kComModeKey[] = "Com_Mode:";

// Ends the channel's exchange on every way out of TryConnect.
class CChannelCloser {
public:
    explicit CChannelCloser(CTesterChannel& channel) : m_Channel(channel) {}
    ~CChannelCloser() { m_Channel.Connect("", false); }
    CChannelCloser(const CChannelCloser&) = delete;
    CChannelCloser& operator=(const CChannelCloser&) = delete;

private:
    CTesterChannel& m_Channel;
};

}  // namespace

// With "Com_Sub:1;Com_Mode:0;" and the key "Com_Sub:", at is 0, begin 8 and end 9, so "1" is
// converted. The first match of the key counts, wherever it stands in the text.
int ParseQvaValue(std::string_view text, std::string_view key, int previous) {
    std::size_t at = text.find(key);
    if (at == std::string_view::npos)
        return 0;
    std::size_t begin = at + key.size();
    std::size_t end = text.find(';', begin);
    if (end == std::string_view::npos)
        return previous;
    return ConfigTextToInt(std::string(text.substr(begin, end - begin)));
}

CTesterController::CTesterController(CEngine* pEngine, std::uint16_t port)
    : m_pEngine(pEngine), m_Channel(port) {}

CEngine* CTesterController::Engine() const {
    return m_pEngine ? m_pEngine : TheApp().m_pEngine.get();
}

int CTesterController::TryConnect(std::span<const std::uint8_t, 4> address) {
    if (!m_Channel.Connect(FormatIp(address), true))
        return 0;
    CChannelCloser closer(m_Channel);

    // Each read waits up to 100 ms for its answer; there is no other pause.
    std::uint64_t start = platform::TickCount();
    // ReadWord gives 0 both for silence and for a real zero, so only a nonzero word proves that
    // the application runs. At 100 ms per unanswered read, the default 3000 ms window allows about
    // 30 tries.
    for (;;) {
        if (m_Channel.ReadWord(testermem::kStatusWord) != 0)
            return 1;
        // A tester that closed or reset the connection can neither answer nor take a download.
        if (!m_Channel.IsConnected())
            return 0;
        if (platform::TickCount() - start >= m_Timing.probeWindowMs)
            break;
    }

    if (!LoadDhcpProgram())
        return 0;
    platform::SleepMs(m_Timing.settleMs);
    start = platform::TickCount();
    for (;;) {
        std::uint16_t value = m_Channel.ReadWord(testermem::kProgramRunningWord);
        // The deadline is tested first: a late 143 does not count.
        if (platform::TickCount() - start >= m_Timing.programWindowMs)
            return 0;
        if (value == testermem::kProgramRunningValue)
            return 2;
        if (!m_Channel.IsConnected())
            return 0;
    }
}

bool CTesterController::LoadDhcpProgram() {
    std::string path = platform::GetAppDirectory() + kHexProgramPath;
    if (!platform::PathExists(path))
        return false;
    // true does not prove that the program runs; TryConnect learns that from the word it polls
    // afterwards.
    return m_Channel.DownloadHexFile(path);
}

bool CTesterController::WriteDeviceIP(std::span<const std::uint8_t, 4> address) {
    return deviceip::Write(address);
}

std::string CTesterController::ReadDeviceIP() {
    return deviceip::Read();
}

int CTesterController::ReadQvaConfig() {
    CTolvarControlApp& app = TheApp();
    std::string path = platform::GetAppDirectory() + kQvaConfigPath;
    std::string text;
    // A missing (or unreadable) file means the link works actively.
    if (!platform::PathExists(path) || !platform::ReadFileText(path, &text, kMaxQvaConfigBytes)) {
        app.m_nComSub.store(0);
        app.m_nComMode.store(0);
        return 0;
    }
    // A text without the key stores 0, while a key without its closing ";" keeps the value already
    // held.
    app.m_nComSub.store(ParseQvaValue(text, kComSubKey, app.m_nComSub.load()));
    app.m_nComMode.store(ParseQvaValue(text, kComModeKey, app.m_nComMode.load()));
    return app.m_nComSub.load();
}

// true even without an engine, so the result does not tell whether a tester was marked.
bool CTesterController::MarkBoundTesterInUse(int state) {
    CEngine* pEngine = Engine();
    if (!pEngine)
        return true;
    pEngine->Tables().MarkBoundTesterInUse(state);
    return true;
}
