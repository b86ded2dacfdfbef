// The Win32 side of the platform seam, against the real system (under Wine in CI): the user's
// registry, named file mappings, files with wide names, the process list and command lines,
// programs with their output, exit code and deadline, libraries and the application folder.
//
// The test re-runs its own executable as the program to start: "--child ACTION ..." does one
// thing and ends before any test runs.
#include <gtest/gtest.h>
// windows.h first: the other system headers build on it.
#include <windows.h>

#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "platform/AppDirectory.h"
#include "platform/DynamicLibrary.h"
#include "platform/FileSystem.h"
#include "platform/ProcessList.h"
#include "platform/RegistryStore.h"
#include "platform/RunProgram.h"
#include "platform/SharedMemory.h"
#include "platform/win32/WideText.h"

namespace {

using platform::Utf8ToWide;
using platform::WideToUtf8;

// This process's arguments, split by the system's rules, in UTF-8.
std::vector<std::string> OwnArguments() {
    // The wide command line is split here because main's narrow arguments would pass through the
    // system's code page. If the split fails, argv is null, the loop does not run and the result
    // is empty.
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> args;
    for (int i = 0; argv && i < count; ++i)
        args.push_back(WideToUtf8(argv[i]));
    // CommandLineToArgvW returns the array and its strings as one block, which a single LocalFree
    // releases. The texts were copied out before.
    if (argv)
        LocalFree(argv);
    return args;
}

void WriteOut(HANDLE handle, const std::string& text) {
    // WriteFile needs this count when it gets no OVERLAPPED, although nobody reads it. The result
    // is ignored too, so a child goes on to its exit code even if its output cannot be written.
    DWORD written = 0;
    WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// In a child: one action, then the end. print ARGS: each argument in brackets on stdout, "err" on
// stderr; exit N; sleep MS; flood BYTES; spew MS (writes all the time); daemon MS (a copy that
// sleeps MS is left behind); wait EVENT (at most 10 s).
const bool g_bChild = [] {
    // This runs while the program's static objects are set up, before main, so a child never
    // reaches GoogleTest. A normal test run leaves through the first return with false. A child
    // leaves through ExitProcess, which does not return, so the value is false wherever it can be
    // read.
    const std::vector<std::string> args = OwnArguments();
    if (args.size() < 3 || args[1] != "--child")
        return false;
    const std::string& action = args[2];
    // A missing value becomes an empty text, which atoi turns into 0: sleep then ends at once and
    // exit gives 0.
    const std::string value = args.size() > 3 ? args[3] : std::string();
    UINT code = 0;
    if (action == "print") {
        std::string text;
        // Arguments start at 3, after the program, --child and the action. The brackets make an
        // empty argument visible as [] and show where blanks belong.
        for (std::size_t i = 3; i < args.size(); ++i)
            text += "[" + args[i] + "]";
        WriteOut(GetStdHandle(STD_OUTPUT_HANDLE), text);
        WriteOut(GetStdHandle(STD_ERROR_HANDLE), "err");
    } else if (action == "exit") {
        code = static_cast<UINT>(std::atoi(value.c_str()));
    } else if (action == "sleep") {
        Sleep(static_cast<DWORD>(std::atoi(value.c_str())));
    } else if (action == "spew") {
        // Writes without pause for MS milliseconds.
        const ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(std::atoi(value.c_str()));
        const std::string chunk(4096, 'y');
        while (GetTickCount64() < until)
            WriteOut(GetStdHandle(STD_OUTPUT_HANDLE), chunk);
    } else if (action == "flood") {
        WriteOut(GetStdHandle(STD_OUTPUT_HANDLE), std::string(std::atoi(value.c_str()), 'x'));
    } else if (action == "daemon") {
        // Leaves a copy behind that holds the output pipe, says its id and ends with 3.
        std::wstring line = L"\"" + Utf8ToWide(args[0]) + L"\" --child sleep " + Utf8ToWide(value);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        // The command line is passed through data() because CreateProcessW may write into it. TRUE
        // lets the copy inherit the handles, and that is how it keeps the output pipe open after
        // this process has gone.
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &info)) {
            WriteOut(GetStdHandle(STD_OUTPUT_HANDLE), std::to_string(info.dwProcessId));
            // Closing the two handles does not end the copy; it only lets go of it. The caller
            // finds it again through the id written above.
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        }
        code = 3;
    } else if (action == "wait") {
        // The event must exist already, since the child only opens it. If it is not there the
        // child ends at once with 0 and does not wait.
        HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, Utf8ToWide(value).c_str());
        if (event)
            WaitForSingleObject(event, 10000);
    }
    ExitProcess(code);
}();

std::string SelfPath() {
    return platform::GetExecutablePath();
}

std::string Unique(const std::string& stem) {
    // The process id keeps programs that run side by side apart, and the tick count keeps a later
    // run with a reused id apart. Two calls in the same tick with the same stem give the same
    // text, so names needed together must differ in their stems.
    return stem + "-" + std::to_string(GetCurrentProcessId()) + "-" +
           std::to_string(GetTickCount64());
}

// ---- Text ------------------------------------------------------------------------------------

struct TextRow {
    // Used as the test's name, so letters only and no repeats.
    const char* name;
    std::string utf8;
    std::wstring wide;
};

class WideText : public testing::TestWithParam<TextRow> {};

TEST_P(WideText, ConvertsBothWays) {
    EXPECT_EQ(Utf8ToWide(GetParam().utf8), GetParam().wide);
    EXPECT_EQ(WideToUtf8(GetParam().wide), GetParam().utf8);
}

// The emoji is one code point that takes four bytes in UTF-8 and two units, a surrogate pair, in
// UTF-16. The row with a NUL gives its length of 3, because a string built from the bare literal
// would stop after the a.
INSTANTIATE_TEST_SUITE_P(
    Rows, WideText,
    testing::Values(TextRow{"Empty", "", L""},
                    TextRow{"Ascii", "Zentrimax 10.0.0.7", L"Zentrimax 10.0.0.7"},
                    TextRow{"Chinese", "测试", L"\u6d4b\u8bd5"},
                    TextRow{"OutsideTheBasicPlane", "\U0001F600", L"\xD83D\xDE00"},
                    TextRow{"EmbeddedNul", std::string("a\0b", 3), std::wstring(L"a\0b", 3)}),
    [](const testing::TestParamInfo<TextRow>& info) { return info.param.name; });

TEST(WideTextInvalid, BrokenInputBecomesReplacementCharacters) {
    // The byte FF never occurs in valid UTF-8, and D800 is half of a surrogate pair without its
    // partner. Both become U+FFFD, which is EF BF BD in UTF-8. The text before them is kept.
    EXPECT_EQ(Utf8ToWide("a\xFF"), L"a\xFFFD");
    EXPECT_EQ(WideToUtf8(std::wstring(L"a\xD800")), "a\xEF\xBF\xBD");
    // The cast gives the null its pointer type. The conversion has to answer with an empty text.
    EXPECT_EQ(WideToUtf8(static_cast<const wchar_t*>(nullptr)), "");
}

// ---- Registry ------------------------------------------------------------------------------

class Registry : public testing::Test {
protected:
    void TearDown() override {
        // TearDown also runs after a failed assertion, so the key and anything below it are
        // removed from the user's real registry in either case.
        RegDeleteTreeW(HKEY_CURRENT_USER, Utf8ToWide(m_strKey).c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\TolvarTest");  // only once it is empty
    }
    // Set anew for each test, as GoogleTest builds a new fixture object each time. No test sees
    // values written by another.
    const std::string m_strKey = "Software\\TolvarTest\\" + Unique("registry");
};

struct ValueRow {
    const char* name;
    std::string value;
};

class RegistryValue : public Registry, public testing::WithParamInterface<ValueRow> {};

TEST_P(RegistryValue, RoundTripsAsUtf16Text) {
    const std::string& value = GetParam().value;
    ASSERT_TRUE(platform::RegistryWriteString(m_strKey, "DeviceIP", value));
    EXPECT_EQ(platform::RegistryReadString(m_strKey, "DeviceIP"), value);
    // Another program reads it through the wide call as REG_SZ: the same characters.
    wchar_t stored[256] = {};
    // The size goes in and comes out in bytes, not characters: 256 wide characters are 512 bytes
    // here.
    DWORD bytes = sizeof(stored);
    DWORD type = 0;
    // Any type is accepted in this call so that the type check below decides. With a filter for
    // strings a wrong type would only show up as a failed read.
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, Utf8ToWide(m_strKey).c_str(), L"DeviceIP", RRF_RT_ANY,
                           &type, stored, &bytes),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(std::wstring(stored), Utf8ToWide(value));
}

// The empty row matters for the return type: a stored empty text must come back as an empty text,
// not as the nothing that stands for a missing value.
INSTANTIATE_TEST_SUITE_P(Rows, RegistryValue,
                         testing::Values(ValueRow{"Address", "192.168.1.20"}, ValueRow{"Empty", ""},
                                         ValueRow{"Chinese", "测试仪 192.168.0.5"}),
                         [](const testing::TestParamInfo<ValueRow>& info) {
                             return info.param.name;
                         });

TEST_F(Registry, MissingKeyOrValueIsNothingAndNamesAreCaseBlind) {
    EXPECT_EQ(platform::RegistryReadString(m_strKey, "DeviceIP"), std::nullopt);
    ASSERT_TRUE(platform::RegistryWriteString(m_strKey, "DeviceIP", "10.0.0.1"));
    EXPECT_EQ(platform::RegistryReadString(m_strKey, "Other"), std::nullopt);
    // A key below the one that holds the value does not exist, and the read must not fall back to
    // its parent.
    EXPECT_EQ(platform::RegistryReadString(m_strKey + "\\Deeper", "DeviceIP"), std::nullopt);
    EXPECT_EQ(platform::RegistryReadString(m_strKey, "deviceip"), "10.0.0.1");
    // A value of another type is no text.
    const DWORD number = 7;
    // Written past the platform layer, which is used here for text only, to get a number into the
    // key.
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, Utf8ToWide(m_strKey).c_str(), L"Number", REG_DWORD,
                              &number, sizeof(number)),
              ERROR_SUCCESS);
    EXPECT_EQ(platform::RegistryReadString(m_strKey, "Number"), std::nullopt);
    EXPECT_EQ(platform::RegistryStorePath().rfind("HKEY_CURRENT_USER\\", 0), 0u);
}

// ---- Shared memory -------------------------------------------------------------------------

TEST(SharedMemory, TwoOpensOfOneNameShareZeroFilledMemoryUntilTheLastCloses) {
    const std::string name = Unique("/TolvarTestMem");
    constexpr std::size_t kSize = 5000;
    {
        platform::CSharedMemory first;
        ASSERT_TRUE(first.Open(name, kSize)) << first.Error();
        // 5000 is no multiple of the usual 4096-byte page. Size must still give what was asked
        // for, not the 8192 bytes that two pages hold.
        ASSERT_EQ(first.Size(), kSize);
        EXPECT_TRUE(std::all_of(first.Data(), first.Data() + kSize, [](auto b) { return b == 0; }));
        first.Data()[0] = 0x5A;
        // Marks the last byte, at index 4999, as well as the first, so that the second view is
        // checked over its whole length.
        first.Data()[kSize - 1] = 0xA5;

        platform::CSharedMemory second;
        ASSERT_TRUE(second.Open(name, kSize)) << second.Error();
        // Two different addresses prove that these are separate views. The equal bytes below then
        // come from shared memory and not from one pointer handed out twice.
        EXPECT_NE(second.Data(), first.Data());
        EXPECT_EQ(second.Data()[0], 0x5A);
        EXPECT_EQ(second.Data()[kSize - 1], 0xA5);
        // The other direction: what is written through the second view must appear in the first.
        second.Data()[1] = 0x11;
        EXPECT_EQ(first.Data()[1], 0x11);

        // An existing mapping cannot grow: a larger open fails and says which one.
        platform::CSharedMemory larger;
        EXPECT_FALSE(larger.Open(name, kSize * 1000));
        EXPECT_NE(larger.Error().find(name), std::string::npos) << larger.Error();
        // Unlink has to report success even while both views are still open. The contents go when
        // the block ends and the views close.
        EXPECT_TRUE(platform::CSharedMemory::Unlink(name));
    }
    // The last view closed: the same name starts afresh.
    platform::CSharedMemory again;
    ASSERT_TRUE(again.Open(name, kSize)) << again.Error();
    // The first view left 5A in this byte. Reading 0 shows a new mapping and not the old one.
    EXPECT_EQ(again.Data()[0], 0);
}

TEST(SharedMemory, TheSlashOfThePosixNameIsNotPartOfTheMappingName) {
    const std::string bare = Unique("TolvarTestMem");
    platform::CSharedMemory memory;
    ASSERT_TRUE(memory.Open("/" + bare, 64)) << memory.Error();
    // A new mapping is filled with zeros, so finding 42 below proves that the bare name leads to
    // this very memory.
    memory.Data()[3] = 42;
    // The test program opens the bare name.
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, Utf8ToWide(bare).c_str());
    ASSERT_NE(mapping, nullptr);
    const auto* view =
        static_cast<const std::uint8_t*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 64));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view[3], 42);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
}

TEST(SharedMemory, ANameWithABackslashInsideIsRefusedWithTheSystemsReason) {
    platform::CSharedMemory memory;
    // Windows uses the backslash in such names to separate a namespace from the rest, so it
    // refuses one elsewhere. The error must quote the name as the caller gave it, with its leading
    // slash.
    EXPECT_FALSE(memory.Open("/tolvar\\bad/name", 64));
    EXPECT_FALSE(memory.IsOpen());
    EXPECT_EQ(memory.Error().rfind("CreateFileMapping /tolvar\\bad/name: ", 0), 0u)
        << memory.Error();
}

// ---- Files -----------------------------------------------------------------------------------

class Files : public testing::Test {
protected:
    // A path below the temporary folder, in UTF-8 (the folder's own name may be any text).
    std::string PathOf(const std::string& name) const {
        return WideToUtf8((m_Dir.Path() / Utf8ToWide(name)).wstring());
    }
    std::vector<std::wstring> Listing() const {
        std::vector<std::wstring> names;
        for (const auto& entry : std::filesystem::directory_iterator(m_Dir.Path()))
            names.push_back(entry.path().filename().wstring());
        // The directory iterator promises no order, so the names are sorted to make the comparison
        // with a fixed list stable. A forgotten temporary file would show up as an extra name.
        std::sort(names.begin(), names.end());
        return names;
    }
    testsupport::TempDir m_Dir;
};

TEST_F(Files, AtomicWriteReplacesTheFileAndLeavesNoTemporaryOne) {
    const std::string path = PathOf("配置.ini");
    EXPECT_FALSE(platform::PathExists(path));
    ASSERT_TRUE(platform::WriteFileAtomically(path, "first\r\nlong text"));
    // The first text has 16 characters and this one 6. If the old file were only written over from
    // its start, the tail of the longer text would remain and the comparison would fail.
    ASSERT_TRUE(platform::WriteFileAtomically(path, "second"));
    std::string text;
    ASSERT_TRUE(platform::ReadFileText(path, &text));
    EXPECT_EQ(text, "second");
    ASSERT_TRUE(platform::WriteFileAtomically(path, "second"));  // unchanged text
    EXPECT_EQ(Listing(), std::vector<std::wstring>{L"配置.ini"});
}

TEST_F(Files, AtomicWriteRefusesAReadOnlyFileAndAFolderItCannotReach) {
    const std::string path = PathOf("locked.ini");
    ASSERT_TRUE(platform::WriteFileAtomically(path, "kept"));
    ASSERT_TRUE(SetFileAttributesW(Utf8ToWide(path).c_str(), FILE_ATTRIBUTE_READONLY));
    // This is the text the file already holds. The call must fail all the same, so equal contents
    // must not hide that the file cannot be written.
    EXPECT_FALSE(platform::WriteFileAtomically(path, "kept"));
    EXPECT_FALSE(platform::WriteFileAtomically(path, "changed"));
    // The attribute is taken off again because Windows does not delete a read-only file, and the
    // temporary folder has to be cleared.
    SetFileAttributesW(Utf8ToWide(path).c_str(), FILE_ATTRIBUTE_NORMAL);
    std::string text;
    ASSERT_TRUE(platform::ReadFileText(path, &text));
    EXPECT_EQ(text, "kept");
    EXPECT_FALSE(platform::WriteFileAtomically(PathOf("absent\\x.ini"), "x"));
    // One file left means that none of the three refused writes dropped a temporary file beside
    // it.
    EXPECT_EQ(Listing(), std::vector<std::wstring>{L"locked.ini"});
}

struct LimitRow {
    const char* name;
    std::size_t limit;
    // An asterisk stands for the whole 10000 bytes, which saves repeating them in the rows.
    std::string expected;
};

class ReadLimit : public Files, public testing::WithParamInterface<LimitRow> {};

TEST_P(ReadLimit, ReadsAtMostTheLimit) {
    const std::string path = PathOf("data.bin");
    std::string data(10000, '\0');
    // The letters repeat every 26 bytes, so a piece that is lost or shifted by anything but a
    // multiple of 26 changes the text.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(platform::WriteFileAtomically(path, data));
    // The old contents must go, even with a limit of 0 where nothing is read in their place.
    std::string text = "old";
    ASSERT_TRUE(platform::ReadFileText(path, &text, GetParam().limit));
    EXPECT_EQ(text, GetParam().expected == "*" ? data : GetParam().expected);
}

// The limits lie below, exactly at and above the file's 10000 bytes. The row with 4100 ends 4
// bytes past 4096; its last byte is at index 4099, and 4099 % 26 = 17 gives an r.
INSTANTIATE_TEST_SUITE_P(Rows, ReadLimit,
                         testing::Values(LimitRow{"Zero", 0, ""}, LimitRow{"Three", 3, "abc"},
                                         LimitRow{"Exact", 10000, "*"},
                                         LimitRow{"Larger", 1u << 24, "*"},
                                         LimitRow{"AcrossABuffer", 4100,
                                                  [] {
                                                      std::string s;
                                                      for (std::size_t i = 0; i < 4100; ++i)
                                                          s += static_cast<char>('a' + i % 26);
                                                      return s;
                                                  }()}),
                         [](const testing::TestParamInfo<LimitRow>& info) {
                             return info.param.name;
                         });

TEST_F(Files, FoldersEmptyFilesAndMissingFiles) {
    const std::string folder = PathOf("Ordner ä");
    EXPECT_TRUE(platform::MakeDirectory(folder));
    EXPECT_TRUE(platform::MakeDirectory(folder)) << "an existing folder is fine";
    EXPECT_TRUE(platform::PathExists(folder));
    const std::string file = folder + "\\empty.txt";
    ASSERT_TRUE(platform::WriteFileAtomically(file, "content"));
    EXPECT_FALSE(platform::MakeDirectory(file)) << "a file is no folder";
    // The file has contents at this point, so the call must empty an existing file and not just
    // create a missing one.
    ASSERT_TRUE(platform::CreateEmptyFile(file));
    std::string text = "x";
    ASSERT_TRUE(platform::ReadFileText(file, &text));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(platform::ReadFileText(PathOf("missing.txt"), &text));
    // Only the last folder of a path is created. Missing parents make the call fail.
    EXPECT_FALSE(platform::MakeDirectory(PathOf("no\\such\\parent")));
}

// ---- Processes -----------------------------------------------------------------------------

std::string OwnImage() {
    return platform::ImageNameOf(SelfPath());
}

TEST(ProcessList, ListsThisProcessUnderItsExactImageName) {
    const std::string self = OwnImage();
    // The length is checked first because substr would be given a position before the start for a
    // name shorter than four characters.
    ASSERT_EQ(self.size() > 4 ? self.substr(self.size() - 4) : "", ".exe");
    const std::vector<std::string> names = platform::ListProcessImageNames();
    EXPECT_NE(std::find(names.begin(), names.end(), self), names.end());
    EXPECT_GE(platform::CountProcessesByImageName(self), 1);
    std::string upper = self;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    // The comparison is exact, unlike Windows file names: the same name in capitals finds nothing,
    // and neither does the name without its first letter, so a matching end is not enough.
    EXPECT_EQ(platform::CountProcessesByImageName(upper), 0);
    EXPECT_EQ(platform::CountProcessesByImageName(self.substr(1)), 0);
}

TEST(ProcessList, AProcessWithAnExceptedArgumentIsNotCounted) {
    const std::string self = OwnImage();
    // An argument only this child has, with a blank and a quote, read back from its command line.
    const std::string token = "client \"" + Unique("token") + "\"";
    const std::string eventName = Unique("TolvarTestGo");
    // A manual-reset event that starts unsignalled. Once set it stays set, so the child cannot
    // miss it even if it begins to wait later. It must be created before the child starts, because
    // the child only opens it.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, Utf8ToWide(eventName).c_str());
    ASSERT_NE(go, nullptr);
    platform::CRunResult child;
    std::thread runner([&] {
        // The token is one argument more than the wait action reads, so it changes only the
        // child's command line. The runner thread fills the result, and it is read only after the
        // join.
        child = platform::RunProgram({SelfPath(), "--child", "wait", eventName, token}, 15000);
    });
    auto excepted = [&] {
        // All processes of this image minus those left after the exception gives the number that
        // carry the token. Other running copies of the test are in both counts and cancel out. One
        // matching entry of the list is enough, as no process has --other.
        return platform::CountProcessesByImageName(self) -
               platform::CountProcessesByImageName(self, {"--other", token});
    };
    int seen = 0;
    // Up to 400 looks, 20 ms apart, because the child takes a while to appear. The child itself
    // waits at most 10 s for the event.
    for (int waited = 0; waited < 8000 && (seen = excepted()) != 1; waited += 20)
        Sleep(20);
    EXPECT_EQ(seen, 1);
    // Must come before the join, which would otherwise last until the child gives up waiting.
    SetEvent(go);
    runner.join();
    CloseHandle(go);
    EXPECT_TRUE(child.bStarted);
    EXPECT_FALSE(child.bTimedOut);
    // With the child gone nobody carries the token, so the exception must no longer change the
    // count.
    EXPECT_EQ(platform::CountProcessesByImageName(self, {token}),
              platform::CountProcessesByImageName(self));
}

TEST(ProcessList, TheWatchTakesNewNamesAndKeepsKnownOnes) {
    platform::CProcessImageWatch watch;
    const std::vector<std::string> asked{OwnImage(), "no-such-image.exe"};
    // Another test of this program may run beside this one: its name is there once or more.
    const auto onlyOwn = [](const std::vector<std::string>& names) {
        // True when there is at least one name and all of them are this program's own, so the name
        // that does not exist must not be among them.
        return !names.empty() && std::count(names.begin(), names.end(), OwnImage()) ==
                                     static_cast<std::ptrdiff_t>(names.size());
    };
    EXPECT_TRUE(onlyOwn(watch.ImagesRunning(asked)));
    const int firstReads = watch.LastReads();
    EXPECT_GT(firstReads, 0);
    // The number of looks is taken from the watch's own constant, so the test follows when that
    // changes. Only after them is the number of reads compared with that of the first look.
    for (int i = 0; i < platform::CProcessImageWatch::kYoungLooks; ++i)
        watch.ImagesRunning(asked);
    EXPECT_TRUE(onlyOwn(watch.ImagesRunning(asked)));
    // Every look lists the snapshot, but only processes that started meanwhile (other tests under
    // the same Wine) are taken anew.
    EXPECT_TRUE(watch.LastListed());
    EXPECT_LT(watch.LastReads(), firstReads);
}

// ---- Programs ------------------------------------------------------------------------------

TEST(RunProgram, PassesArgumentsExactlyAndCapturesOutputAndExitCode) {
    // Each argument is a trap for building a command line. The empty one vanishes without quotes,
    // and the tab separates like a blank. A backslash before the closing quote must be doubled.
    // The seventh is an a, two backslashes, a quote and a b: its quote needs 2 * 2 + 1 = 5
    // backslashes in front to arrive unchanged.
    const std::vector<std::string> args{"plain",      "two words", "",
                                        "say \"hi\"", "tail\\",    "dir with space\\",
                                        "a\\\\\"b",   "\t",        "中文 ü"};
    std::vector<std::string> argv{SelfPath(), "--child", "print"};
    argv.insert(argv.end(), args.begin(), args.end());
    const platform::CRunResult result = platform::RunProgram(argv, 10000);
    ASSERT_TRUE(result.bStarted);
    EXPECT_FALSE(result.bTimedOut);
    EXPECT_EQ(result.nExitCode, 0);
    std::string expected;
    for (const std::string& arg : args)
        expected += "[" + arg + "]";
    // Output and error stream are captured into one text, in the order in which the child wrote
    // them.
    EXPECT_EQ(result.strOutput, expected + "err");
}

struct ExitRow {
    const char* name;
    std::vector<std::string> argv;  // after the program
    int nExitCode;
    // The number of bytes that should be kept, not the number the child writes.
    std::size_t nOutput;
};

class RunProgramExit : public testing::TestWithParam<ExitRow> {};

TEST_P(RunProgramExit, GivesTheExitCodeAndAtMost64KiB) {
    std::vector<std::string> argv{SelfPath()};
    argv.insert(argv.end(), GetParam().argv.begin(), GetParam().argv.end());
    const platform::CRunResult result = platform::RunProgram(argv, 10000);
    ASSERT_TRUE(result.bStarted);
    EXPECT_FALSE(result.bTimedOut);
    EXPECT_EQ(result.nExitCode, GetParam().nExitCode);
    EXPECT_EQ(result.strOutput.size(), GetParam().nOutput);
}

// Of the flood's 100000 bytes 65536 are kept and 34464 dropped, yet the child must still end by
// itself with 0 and not hang on a full pipe. One byte under the limit, at 65535, nothing is cut.
INSTANTIATE_TEST_SUITE_P(
    Rows, RunProgramExit,
    testing::Values(ExitRow{"Seven", {"--child", "exit", "7"}, 7, 0},
                    ExitRow{"Flood", {"--child", "flood", "100000"}, 0, 64 * 1024},
                    ExitRow{"JustUnder", {"--child", "flood", "65535"}, 0, 65535}),
    [](const testing::TestParamInfo<ExitRow>& info) { return info.param.name; });

struct DeadlineRow {
    const char* name;
    const char* action;
    // What was captured before the deadline is still handed over: nothing from the sleeper, the
    // full 64 KiB from the one that writes.
    std::size_t nOutput;
};

class RunProgramDeadline : public testing::TestWithParam<DeadlineRow> {};

TEST_P(RunProgramDeadline, AProgramPastItsDeadlineIsEnded) {
    const auto start = std::chrono::steady_clock::now();
    const platform::CRunResult result =
        platform::RunProgram({SelfPath(), "--child", GetParam().action, "20000"}, 500);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(result.bStarted);
    EXPECT_TRUE(result.bTimedOut);
    // A program that was stopped has no exit code of its own, and -1 stands for that.
    EXPECT_EQ(result.nExitCode, -1);
    EXPECT_EQ(result.strOutput.size(), GetParam().nOutput);
    // The child would run for 20 s and is allowed 500 ms. Five seconds tells the two apart even on
    // a slow machine.
    EXPECT_LT(took, std::chrono::seconds(5));
}

INSTANTIATE_TEST_SUITE_P(Rows, RunProgramDeadline,
                         testing::Values(DeadlineRow{"Sleeping", "sleep", 0},
                                         DeadlineRow{"WritingWithoutPause", "spew", 64 * 1024}),
                         [](const testing::TestParamInfo<DeadlineRow>& info) {
                             return info.param.name;
                         });

TEST(RunProgram, AProgramIsDoneAtItsOwnEndThoughItLeftADaemonHoldingTheOutput) {
    const auto start = std::chrono::steady_clock::now();
    const platform::CRunResult result =
        platform::RunProgram({SelfPath(), "--child", "daemon", "20000"}, 10000);
    const auto took = std::chrono::steady_clock::now() - start;
    // The program's whole output is the id of the copy it left behind. With no output strtoul
    // gives 0, which the check below reports.
    const DWORD daemon = static_cast<DWORD>(std::strtoul(result.strOutput.c_str(), nullptr, 10));
    // The copy is ended before any check, or it would go on sleeping for its 20 s beside the tests
    // that follow.
    if (HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, daemon)) {
        TerminateProcess(process, 0);
        CloseHandle(process);
    }
    EXPECT_TRUE(result.bStarted);
    EXPECT_FALSE(result.bTimedOut);
    EXPECT_EQ(result.nExitCode, 3);
    EXPECT_NE(daemon, 0u) << result.strOutput;
    // Waiting for the pipe to close would take until the 10 s deadline, as the copy holds it for
    // 20 s. Ending sooner shows that the program's own exit counts.
    EXPECT_LT(took, std::chrono::seconds(5));
}

TEST(RunProgram, FindsSystemProgramsAndNothingElse) {
    const std::string cmd = platform::FindProgram("cmd");
    EXPECT_FALSE(cmd.empty());
    EXPECT_TRUE(platform::PathExists(cmd)) << cmd;
    EXPECT_EQ(platform::FindProgram("tolvar-no-such-program"), "");
    // A full path is returned as it is when the file exists, and an empty text is returned when it
    // does not.
    EXPECT_EQ(platform::FindProgram(SelfPath()), SelfPath());
    EXPECT_EQ(platform::FindProgram(SelfPath() + ".missing"), "");
    EXPECT_FALSE(platform::RunProgram({"tolvar-no-such-program"}, 1000).bStarted);
}

TEST(RunProgram, RunsASystemProgram) {
    const platform::CRunResult result = platform::RunProgram({"cmd", "/c", "echo", "hello"}, 10000);
    ASSERT_TRUE(result.bStarted);
    EXPECT_EQ(result.nExitCode, 0);
    // Only the first five characters are compared, because echo adds a line end.
    EXPECT_EQ(result.strOutput.substr(0, 5), "hello");
}

// ---- Libraries -----------------------------------------------------------------------------

TEST(DynamicLibrary, ResolvesASystemExportAndFailsCleanlyOtherwise) {
    platform::CDynamicLibrary kernel;
    ASSERT_TRUE(kernel.Load("kernel32.dll"));
    using PidFn = DWORD(WINAPI*)();
    auto pid = reinterpret_cast<PidFn>(kernel.Symbol("GetCurrentProcessId"));
    ASSERT_NE(pid, nullptr);
    // Calling the function and comparing its answer shows that the address belongs to the right
    // export, which a mere check for null would not.
    EXPECT_EQ(pid(), GetCurrentProcessId());
    EXPECT_EQ(kernel.Symbol("TolvarNoSuchExport"), nullptr);
    kernel.Free();
    EXPECT_FALSE(kernel.IsLoaded());
    // After Free no address may be given out any more, as it could point into a library that has
    // been unloaded.
    EXPECT_EQ(kernel.Symbol("GetCurrentProcessId"), nullptr);

    platform::CDynamicLibrary missing;
    EXPECT_FALSE(missing.Load("tolvar-no-such-library.dll"));
    EXPECT_FALSE(missing.IsLoaded());
    EXPECT_EQ(missing.Symbol("SetHook"), nullptr);
}

TEST(DynamicLibrary, IsNotTakenFromTheCurrentFolder) {
    // A copy of a system library under a name of its own, in the current folder.
    testsupport::TempDir dir;
    wchar_t system[MAX_PATH];
    ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 0u);
    const std::wstring copy = (dir.Path() / L"tolvar-planted.dll").wstring();
    // A real library is copied so that a refusal below can only come from where it lies and not
    // from a broken file. TRUE makes the copy fail if the target already exists.
    ASSERT_TRUE(CopyFileW((std::wstring(system) + L"\\version.dll").c_str(), copy.c_str(), TRUE));
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.Path().wstring().c_str()));
    platform::CDynamicLibrary planted;
    const bool loaded = planted.Load("tolvar-planted.dll");
    // The library is let go and the old current folder restored before the check. Windows cannot
    // remove a folder that is a process's current one, so the temporary folder could not be
    // deleted otherwise.
    planted.Free();
    SetCurrentDirectoryW(previous);
    EXPECT_FALSE(loaded);
    // By its full path (forward slashes too) it is loaded.
    std::string full = WideToUtf8(copy);
    std::replace(full.begin(), full.end(), '\\', '/');
    EXPECT_TRUE(planted.Load(full));
}

// ---- Application folder --------------------------------------------------------------------

TEST(AppDirectory, TheExecutableFolderEndsWithItsSeparator) {
    const std::string exe = platform::GetExecutablePath();
    const std::string dir = platform::GetExecutableDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '\\');
    EXPECT_EQ(exe.rfind(dir, 0), 0u);
    // What follows the folder in the full path must be exactly the image name, with no separator
    // left over or missing.
    EXPECT_EQ(exe.substr(dir.size()), OwnImage());
    EXPECT_TRUE(platform::PathExists(exe));
}

struct HomeRow {
    const char* name;
    const char* overrideDir;  // nullptr: none
    const wchar_t* home;      // TOLVAR_HOME, nullptr: unset
    const char* expected;     // nullptr: the executable's folder
};

class AppHome : public testing::TestWithParam<HomeRow> {
protected:
    void TearDown() override {
        // The override and the variable belong to the whole process and would leak into later
        // tests. Setting a variable to an empty text removes it on Windows.
        platform::SetAppDirectoryOverride("");
        _wputenv_s(L"TOLVAR_HOME", L"");
    }
};

TEST_P(AppHome, OverrideThenTolvarHomeThenTheExecutableFolder) {
    const HomeRow& row = GetParam();
    platform::SetAppDirectoryOverride(row.overrideDir ? row.overrideDir : "");
    _wputenv_s(L"TOLVAR_HOME", row.home ? row.home : L"");
    // A row without an expectation falls back to the executable's folder, which is only known at
    // run time and cannot stand in the table.
    EXPECT_EQ(platform::GetAppDirectory(),
              row.expected ? row.expected : platform::GetExecutableDirectory());
    // Neither the override nor TOLVAR_HOME may break the executable's own folder, which keeps its
    // final backslash in all rows.
    EXPECT_EQ(platform::GetExecutableDirectory().back(), '\\');
}

// The Override row sets both sources to different folders, which shows that the override wins. A
// folder without a final separator gets a backslash, while one that ends in either kind of slash
// is left as it is, so D:/Tolvar/ is not turned into backslashes.
INSTANTIATE_TEST_SUITE_P(
    Rows, AppHome,
    testing::Values(HomeRow{"Nothing", nullptr, nullptr, nullptr},
                    HomeRow{"Override", "D:\\Tolvar", L"C:\\Other", "D:\\Tolvar\\"},
                    HomeRow{"OverrideWithSlash", "D:/Tolvar/", nullptr, "D:/Tolvar/"},
                    HomeRow{"OverrideWithBackslash", "D:\\Tolvar\\", nullptr, "D:\\Tolvar\\"},
                    HomeRow{"Home", nullptr, L"C:\\Users\\测试\\Tolvar",
                            "C:\\Users\\测试\\Tolvar\\"},
                    HomeRow{"HomeWithSlash", nullptr, L"C:/Tolvar/", "C:/Tolvar/"}),
    [](const testing::TestParamInfo<HomeRow>& info) { return info.param.name; });

}  // namespace
