#include "platform/ProcessList.h"
#include "platform/ProcessListing.h"

// windows.h first: the other system headers build on it.
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/win32/WideText.h"

// procRoot has no meaning here: the system's process snapshot is the only list.

namespace platform {

std::string ImageNameOf(const std::string& argv0) {
    std::size_t pos = argv0.find_last_of("/\\");
    return pos == std::string::npos ? argv0 : argv0.substr(pos + 1);
}

namespace {

// Every process of a Toolhelp snapshot with its image name exactly as the system gives it; the
// idle process (id 0) is no program and is left out.
template <typename Visit>
void ForEachProcess(Visit visit) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID != 0 && entry.szExeFile[0] != L'\0')
            visit(entry.th32ProcessID, WideToUtf8(entry.szExeFile));
    }
    CloseHandle(snapshot);
}

using QueryProcessFn = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);

// ntdll's query, looked up at run time: it is not in the import libraries.
QueryProcessFn QueryProcess() {
    static const auto query = reinterpret_cast<QueryProcessFn>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    return query;
}

// The command line as the process's own query gives it (Windows 8.1 and later).
std::optional<std::wstring> QueriedCommandLine(QueryProcessFn query, DWORD pid) {
    constexpr auto kProcessCommandLineInformation = static_cast<PROCESSINFOCLASS>(60);
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return std::nullopt;
    std::vector<unsigned char> buffer(4096);
    std::optional<std::wstring> line;
    for (int attempt = 0; attempt < 3 && !line; ++attempt) {
        ULONG needed = 0;
        const LONG status = query(process, kProcessCommandLineInformation, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), &needed);
        if (status >= 0) {
            // The text follows the counted string in the same buffer.
            const auto* text = reinterpret_cast<const UNICODE_STRING*>(buffer.data());
            line = std::wstring(text->Buffer, text->Length / sizeof(wchar_t));
        } else if (needed > buffer.size()) {
            buffer.resize(needed);
        } else {
            break;
        }
    }
    CloseHandle(process);
    return line;
}

// The command line from the process's parameters block, through its PEB (older systems, Wine).
std::optional<std::wstring> ParametersCommandLine(QueryProcessFn query, DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid);
    if (!process)
        return std::nullopt;
    std::optional<std::wstring> line;
    PROCESS_BASIC_INFORMATION basic{};
    PEB peb{};
    RTL_USER_PROCESS_PARAMETERS parameters{};
    SIZE_T got = 0;
    if (query(process, ProcessBasicInformation, &basic, sizeof(basic), nullptr) >= 0 &&
        basic.PebBaseAddress &&
        ReadProcessMemory(process, basic.PebBaseAddress, &peb, sizeof(peb), &got) &&
        ReadProcessMemory(process, peb.ProcessParameters, &parameters, sizeof(parameters), &got)) {
        std::wstring text(parameters.CommandLine.Length / sizeof(wchar_t), L'\0');
        if (ReadProcessMemory(process, parameters.CommandLine.Buffer, text.data(),
                              parameters.CommandLine.Length, &got) &&
            got == parameters.CommandLine.Length)
            line = std::move(text);
    }
    CloseHandle(process);
    return line;
}

// The command line of another process; nullopt when it cannot be read.
std::optional<std::wstring> CommandLineOf(DWORD pid) {
    const QueryProcessFn query = QueryProcess();
    if (!query)
        return std::nullopt;
    if (std::optional<std::wstring> line = QueriedCommandLine(query, pid))
        return line;
    return ParametersCommandLine(query, pid);
}

// Whether an argument after argv[0] of a command line is one of args; the line is split by the
// system's own rules.
bool HasArgument(const std::wstring& line, const std::vector<std::string>& args) {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(line.c_str(), &count);
    if (!argv)
        return false;
    bool found = false;
    for (int i = 1; i < count && !found; ++i)
        found = std::find(args.begin(), args.end(), WideToUtf8(argv[i])) != args.end();
    LocalFree(argv);
    return found;
}

}  // namespace

std::vector<std::string> ListProcessImageNames(const std::string& /*procRoot*/) {
    std::vector<std::string> names;
    ForEachProcess([&](DWORD, std::string image) { names.push_back(std::move(image)); });
    return names;
}

namespace detail {

void ListProcesses(const std::string& /*procRoot*/,
                   const std::function<void(long pid, const ReadImageFn& readImage)>& visit) {
    // The snapshot carries every name already.
    ForEachProcess([&](DWORD pid, const std::string& image) {
        visit(static_cast<long>(pid), [&image] { return image; });
    });
}

long NewestProcessId(const std::string& /*procRoot*/, int* /*pFd*/) {
    return -1;  // not told: every look lists
}

void CloseProcessIdSource(int /*fd*/) {}

bool ProcessIsListed(const std::string& /*procRoot*/, long /*pid*/) {
    return false;  // not asked: every look lists
}

}  // namespace detail

int CountProcessesByImageName(const std::string& name,
                              const std::vector<std::string>& exceptWithArgs,
                              const std::string& /*procRoot*/) {
    int count = 0;
    ForEachProcess([&](DWORD pid, const std::string& image) {
        if (image != name)
            return;
        // A process whose command line cannot be read (another user's, or ending) is counted:
        // it runs under the name, and only its own arguments could say it is a mere client.
        if (!exceptWithArgs.empty()) {
            const std::optional<std::wstring> line = CommandLineOf(pid);
            if (line && HasArgument(*line, exceptWithArgs))
                return;
        }
        ++count;
    });
    return count;
}

}  // namespace platform
