#include "platform/RunProgram.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>

#include "platform/win32/WideText.h"

namespace platform {

namespace {

constexpr std::size_t kMaxOutput = 64 * 1024;
constexpr int kDrainMs = 200;
constexpr DWORD kDrainStepMs = 20;

// Closes a handle at the end of its scope.
class CHandle {
public:
    explicit CHandle(HANDLE handle = nullptr)
        : m_h(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~CHandle() { Reset(); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;
    HANDLE Get() const { return m_h; }
    explicit operator bool() const { return m_h != nullptr; }
    void Reset(HANDLE handle = nullptr) {
        if (m_h)
            CloseHandle(m_h);
        m_h = handle == INVALID_HANDLE_VALUE ? nullptr : handle;
    }

private:
    HANDLE m_h;
};

bool IsFile(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// One argument as CommandLineToArgvW (and the C runtime) splits it back: quoted when it holds a
// blank or a quote or is empty; backslashes are doubled only before a quote.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"')
            line.append(backslashes * 2 + 1, L'\\');
        else
            line.append(backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

std::wstring BuildCommandLine(const std::wstring& program, const std::vector<std::string>& argv) {
    // argv[0] is split by its own rule (quotes only, no escapes): the full path, in quotes.
    std::wstring line = L"\"" + program + L"\"";
    for (std::size_t i = 1; i < argv.size(); ++i) {
        line += L' ';
        AppendQuoted(line, Utf8ToWide(argv[i]));
    }
    return line;
}

// A pipe whose read end does overlapped I/O (an anonymous pipe cannot), so that the wait covers
// the program's end, its output and the deadline at once. The write end is inheritable.
bool MakeOutputPipe(CHandle& readEnd, CHandle& writeEnd) {
    static std::atomic<unsigned> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\tolvar-run-" + std::to_wstring(GetCurrentProcessId()) +
                              L"-" + std::to_wstring(counter.fetch_add(1));
    readEnd.Reset(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
        kMaxOutput, 0, nullptr));
    if (!readEnd)
        return false;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    writeEnd.Reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    return static_cast<bool>(writeEnd);
}

// Reads the pipe with one overlapped read at a time into the output, keeping at most kMaxOutput.
class COutputReader {
public:
    explicit COutputReader(HANDLE pipe)
        : m_hPipe(pipe), m_Event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~COutputReader() { Cancel(); }
    COutputReader(const COutputReader&) = delete;
    COutputReader& operator=(const COutputReader&) = delete;

    HANDLE Event() const { return m_Event.Get(); }
    bool IsOpen() const { return m_bOpen && m_Event; }

    // Takes what a finished read brought and starts the next read: one of each per call, so that
    // a writer without pause cannot keep the caller from its deadline. false once the pipe is
    // closed by every writer.
    bool Pump(std::string& output) {
        if (!m_bOpen)
            return false;
        DWORD got = 0;
        if (m_bPending) {
            if (!GetOverlappedResult(m_hPipe, &m_Overlapped, &got, FALSE)) {
                if (GetLastError() == ERROR_IO_INCOMPLETE)
                    return true;
                m_bPending = false;
                m_bOpen = false;
                return false;
            }
            m_bPending = false;
            Append(output, got);
        }
        ZeroMemory(&m_Overlapped, sizeof(m_Overlapped));
        m_Overlapped.hEvent = m_Event.Get();
        if (ReadFile(m_hPipe, m_Buffer, sizeof(m_Buffer), &got, &m_Overlapped)) {
            // Done at once: the event says so, and the caller comes back for the next read.
            Append(output, got);
            SetEvent(m_Event.Get());
            return true;
        }
        if (GetLastError() != ERROR_IO_PENDING) {
            m_bOpen = false;
            return false;
        }
        m_bPending = true;
        return true;
    }

    // Stops a read still waiting: a daemon that the program left may hold the pipe open.
    void Cancel() {
        if (!m_bPending)
            return;
        DWORD got = 0;
        CancelIoEx(m_hPipe, &m_Overlapped);
        GetOverlappedResult(m_hPipe, &m_Overlapped, &got, TRUE);
        m_bPending = false;
    }

private:
    void Append(std::string& output, DWORD got) {
        const std::size_t room = kMaxOutput - std::min(kMaxOutput, output.size());
        output.append(m_Buffer, std::min<std::size_t>(room, got));
    }

    HANDLE m_hPipe;
    CHandle m_Event;
    OVERLAPPED m_Overlapped{};
    char m_Buffer[4096];
    bool m_bPending = false;
    bool m_bOpen = true;
};

}  // namespace

std::string FindProgram(const std::string& name) {
    if (name.empty())
        return {};
    const std::wstring wide = Utf8ToWide(name);
    if (wide.find_first_of(L"\\/") != std::wstring::npos)
        return IsFile(wide) ? name : std::string();
    // PATH and then System32 (the system's tools), never the current folder.
    std::wstring path;
    if (const wchar_t* env = _wgetenv(L"PATH"))
        path = env;
    wchar_t system[MAX_PATH];
    const UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (n > 0 && n < MAX_PATH)
        path += std::wstring(L";") + system;
    std::wstring found(32768, L'\0');
    const DWORD length = SearchPathW(path.c_str(), wide.c_str(), L".exe",
                                     static_cast<DWORD>(found.size()), found.data(), nullptr);
    if (length == 0 || length >= found.size())
        return {};
    found.resize(length);
    return IsFile(found) ? WideToUtf8(found) : std::string();
}

CRunResult RunProgram(const std::vector<std::string>& argv, unsigned timeoutMs) {
    CRunResult result;
    if (argv.empty())
        return result;
    const std::string program = FindProgram(argv[0]);
    if (program.empty())
        return result;
    const std::wstring programWide = Utf8ToWide(program);

    CHandle readEnd;
    CHandle writeEnd;
    if (!MakeOutputPipe(readEnd, writeEnd))
        return result;
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    CHandle nul(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                            OPEN_EXISTING, 0, nullptr));
    if (!nul)
        return result;

    // Only these two handles go to the child: another thread's pipes must not, or their readers
    // would wait for this program's end.
    HANDLE inherited[2] = {nul.Get(), writeEnd.Get()};
    SIZE_T attributeSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
    std::vector<unsigned char> attributeBuffer(attributeSize);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize))
        return result;
    const bool listed = UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                  inherited, sizeof(inherited), nullptr, nullptr);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.Get();
    startup.StartupInfo.hStdOutput = writeEnd.Get();
    startup.StartupInfo.hStdError = writeEnd.Get();
    startup.lpAttributeList = attributes;

    std::wstring commandLine = BuildCommandLine(programWide, argv);
    PROCESS_INFORMATION info{};
    const BOOL started =
        listed && CreateProcessW(programWide.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                 CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                                 &startup.StartupInfo, &info);
    DeleteProcThreadAttributeList(attributes);
    // The child holds its own copy of the write end: the pipe closes when it (and what it left
    // behind) is done.
    writeEnd.Reset();
    nul.Reset();
    if (!started)
        return result;
    CHandle process(info.hProcess);
    CloseHandle(info.hThread);
    result.bStarted = true;

    COutputReader reader(readEnd.Get());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool reading = reader.IsOpen() && reader.Pump(result.strOutput);
    bool killed = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        const DWORD waitMs = left.count() > 0 ? static_cast<DWORD>(left.count()) : 0;
        HANDLE waits[2] = {process.Get(), reader.Event()};
        // The program's end decides, not the pipe's: a daemon it started may hold the pipe open.
        const DWORD woke = WaitForMultipleObjects(reading ? 2 : 1, waits, FALSE, waitMs);
        if (woke == WAIT_OBJECT_0)
            break;
        // A program that writes without pause keeps the output ready: the deadline is checked
        // here too, not only when the wait runs out.
        const bool late = woke == WAIT_TIMEOUT || left.count() <= 0;
        if (woke == WAIT_OBJECT_0 + 1 && !late) {
            reading = reader.Pump(result.strOutput);
            continue;
        }
        // Past the deadline, or a failed wait: the program is not left running unattended.
        TerminateProcess(process.Get(), 1);
        WaitForSingleObject(process.Get(), INFINITE);
        killed = true;
        result.bTimedOut = late;
        break;
    }
    // What the program wrote before it ended is in the pipe already; a read it completed may be
    // told a moment later. A daemon that keeps the pipe open and writing is not waited for long.
    const auto drainUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(kDrainMs);
    while (reading) {
        reading = reader.Pump(result.strOutput);
        if (!reading || std::chrono::steady_clock::now() >= drainUntil ||
            WaitForSingleObject(reader.Event(), kDrainStepMs) != WAIT_OBJECT_0)
            break;
    }
    reader.Cancel();
    DWORD exitCode = 0;
    if (!killed && GetExitCodeProcess(process.Get(), &exitCode))
        result.nExitCode = static_cast<int>(exitCode);
    return result;
}

}  // namespace platform
