// sibling-sim: plays the test program beside Tolvar Center. Built as Zentrimax.exe and Kiva.exe,
// the two image names the program watches. It maps the link area, writes commands and start/stop
// marks, prints the state bytes and "DeviceIP", writes the test program's cfg/QVA.CFG, and can
// simply stay running so that the program sees a test program.
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "SiblingPlatform.h"
#include "platform/AppDirectory.h"
#include "platform/FileSystem.h"
#include "platform/ProcessList.h"
#include "platform/SharedMemory.h"
#include "tester/DeviceIpRegistry.h"
#include "wire/LinkArea.h"

namespace {

using namespace linkarea;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// WaitFor sleeps this long between two reads, so a change is seen up to about 10 ms late, and a
// value that comes and goes between two reads is missed.
constexpr int kWaitPollMs = 10;

// Used as a printf format with the program's image name as its one argument, so a literal percent
// sign added to this text must be doubled.
const char kUsage[] =
    "usage: %s [--shm NAME] COMMAND [ARGS]\n"
    "Plays the test program for Tolvar Center: the link area of the shared memory, \"DeviceIP\"\n"
    "and cfg/QVA.CFG.\n"
    "\n"
    "commands:\n"
    "  cmd N [--wait-ack MS]    write command N into WordZentrimax (byte 21); with --wait-ack,\n"
    "                           wait until the program answers with 0x10 (exit 1 if it does not)\n"
    "  start [--wait-ack MS]    write the start mark 8 into ZMStart (byte 126)\n"
    "  stop [--wait-ack MS]     write the stop mark 9 into ZMStop (byte 127)\n"
    "  set OFFSET VALUE         write one byte of the link area (offset 0..127, value 0..255)\n"
    "  wait OFFSET VALUE [--timeout MS]\n"
    "                           wait until that byte holds VALUE (exit 1 at the time limit)\n"
    "  state [--json]           print WordZentrimax, WordCenter, the alive mark, ZMStart, ZMStop\n"
    "                           and \"DeviceIP\"\n"
    "  dump                     print the 128 bytes of the link area in hex\n"
    "  qva --sub N --mode N [--home DIR]\n"
    "                           write cfg/QVA.CFG (Com_Sub and Com_Mode) under DIR, else under\n"
    "                           TOLVAR_HOME or this program's folder\n"
    "  hold                     stay running until SIGTERM or SIGINT (Windows: Ctrl+C or the\n"
    "                           console's close)\n"
    "  send-view-message N [--timeout MS]\n"
    "                           send view message N (206..209, or 1230..1233) to the running\n"
    "                           program and print its answer: through its local socket, on\n"
    "                           Windows as a window message to its operation view\n"
    "\n"
    "options:\n"
    "  --shm NAME   shared memory name (default /ZentrimaxMem; Windows maps it without the '/')\n"
    "  --help       this text\n"
    "Exit status: 0 done, 1 failed or timed out, 2 bad usage.\n";

// A decimal number within [lo, hi], the whole text.
std::optional<long> Number(std::string_view text, long lo, long hi) {
    long value = 0;
    // from_chars skips no blanks and stops at the first character that does not fit. Comparing end
    // with the end of the text therefore refuses "12x" and "0x10", while empty text and a number
    // too big for long come back with an error in ec.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < lo || value > hi)
        return std::nullopt;
    return value;
}

// Returns the usage status after printing the error, so that a caller can refuse bad input with a
// single return statement.
int Usage(const char* argv0, const std::string& error) {
    std::fprintf(stderr, "%s: %s (see --help)\n", platform::ImageNameOf(argv0).c_str(),
                 error.c_str());
    return kExitUsage;
}

// The test program's side of the link area. Every access is a single-byte atomic, as the
// program's own, since both processes use the bytes at the same time.
class CLinkArea {
public:
    // Must succeed before Read, Write or WaitFor is called, as these index the mapped bytes
    // without a check of their own. They do not check the offset either: callers keep it within
    // the area.
    bool Open(const std::string& name) {
        if (m_Shm.Open(name, kSharedMemorySize))
            return true;
        std::fprintf(stderr, "cannot open the link area: %s\n", m_Shm.Error().c_str());
        return false;
    }
    std::uint8_t Read(std::size_t at) {
        // The acquire load pairs with a release store on the other side: once a new value is seen
        // here, whatever the writer stored before it is visible too.
        return std::atomic_ref<std::uint8_t>(m_Shm.Data()[at]).load(std::memory_order_acquire);
    }
    void Write(std::size_t at, std::uint8_t value) {
        std::atomic_ref<std::uint8_t>(m_Shm.Data()[at]).store(value, std::memory_order_release);
    }
    // Waits until byte at holds value; false at the time limit.
    bool WaitFor(std::size_t at, std::uint8_t value, long timeoutMs) {
        // The steady clock keeps the limit right when the system time is set during the wait.
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // The byte is checked before the clock, so a limit of 0 still makes one check, and a
            // value that is already there succeeds at once.
            if (Read(at) == value)
                return true;
            if (std::chrono::steady_clock::now() >= end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(kWaitPollMs));
        }
    }

private:
    platform::CSharedMemory m_Shm;
};

// What ParseCommandArgs found after the command. An empty optional means that the option was not
// given, which lets each command choose its own default or refuse. The parser does not know the
// command, so an option that a command has no use for is accepted and ignored.
struct CArgs {
    // Views into the text of argv, which outlives the whole run, so nothing is copied.
    std::vector<std::string_view> positional;
    std::optional<long> waitAckMs;
    std::optional<long> timeoutMs;
    std::optional<long> sub;
    std::optional<long> mode;
    std::optional<std::string> home;
    bool json = false;
};

// Options after the command; an error text, or "" when all is well.
std::string ParseCommandArgs(const std::vector<std::string_view>& args, CArgs* pOut) {
    // Options and positionals may be mixed: "cmd --wait-ack 500 7" equals "cmd 7 --wait-ack 500".
    // An option given twice keeps its last value.
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        // Takes the next argument by moving i forward, so the loop does not see it again. It is
        // taken as it stands, even when it begins with "--": "--home --json" names a folder called
        // "--json".
        auto value = [&]() -> std::optional<std::string_view> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        // Sets the field only when the number is good. The option name in a was copied before
        // value() moves i, so the message names the option and not its value.
        auto millis = [&](std::optional<long>* pField) -> std::string {
            auto text = value();
            auto n = text ? Number(*text, 0, 600000) : std::nullopt;
            if (!n)
                return "option '" + std::string(a) + "' needs a time in ms (0..600000)";
            *pField = n;
            return "";
        };
        std::string error;
        if (a == "--wait-ack") {
            error = millis(&pOut->waitAckMs);
        } else if (a == "--timeout") {
            error = millis(&pOut->timeoutMs);
        } else if (a == "--sub" || a == "--mode") {
            auto text = value();
            // Limits that also fit a long of 32 bits, as on Windows.
            auto n = text ? Number(*text, -2147483647L, 2147483647L) : std::nullopt;
            if (!n)
                return "option '" + std::string(a) + "' needs a number";
            (a == "--sub" ? pOut->sub : pOut->mode) = n;
        } else if (a == "--home") {
            auto text = value();
            if (!text || text->empty())
                return "option '--home' needs a folder";
            pOut->home = std::string(*text);
        } else if (a == "--json") {
            pOut->json = true;
        } else if (a.starts_with("--")) {
            return "unknown option '" + std::string(a) + "'";
        } else {
            // A single dash does not make an option: "-5" lands here and is turned down later by
            // the command's own check of count or range.
            pOut->positional.push_back(a);
        }
        if (!error.empty())
            return error;
    }
    return "";
}

// Writes a mark or command and, when asked, waits for the program's acknowledgement.
int WriteAndWait(CLinkArea& area, std::size_t at, std::uint8_t value, std::uint8_t ack,
                 const CArgs& args) {
    // Request and answer share one byte: the program acknowledges by overwriting value with ack.
    // The wait therefore tells something only when the two differ; with equal values its first
    // check already succeeds.
    area.Write(at, value);
    if (!args.waitAckMs)
        return kExitOk;
    if (area.WaitFor(at, ack, *args.waitAckMs))
        return kExitOk;
    // The byte is read again for the message, so it may show a value that arrived after the last
    // check of the wait.
    std::fprintf(stderr, "no acknowledgement: byte %zu still %u after %ld ms\n", at,
                 static_cast<unsigned>(area.Read(at)), *args.waitAckMs);
    return kExitFailed;
}

int PrintState(CLinkArea& area, bool json) {
    std::string ip = deviceip::Read();
    // Five separate loads and not one snapshot: the program can change a byte between two of them.
    unsigned word = area.Read(kOffWordZentrimax), center = area.Read(kOffWordCenter),
             alive = area.Read(kOffAliveMark), start = area.Read(kOffZMStart),
             stop = area.Read(kOffZMStop);
    // "DeviceIP" is our own dotted text, but it is read from a file another program writes.
    std::string safeIp;
    // Replacing control characters, non-ASCII bytes, quotes and backslashes with '?' keeps the
    // JSON valid without escapes, and the plain output on one line. The text "ab" followed by a
    // newline prints as "ab?".
    for (char c : ip)
        safeIp += (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? c : '?';
    if (json) {
        std::printf(
            "{\"WordZentrimax\":%u,\"WordCenter\":%u,\"Alive\":%u,\"ZMStart\":%u,\"ZMStop\":%u,"
            "\"DeviceIP\":\"%s\"}\n",
            word, center, alive, start, stop, safeIp.c_str());
    } else {
        std::printf(
            "WordZentrimax: %u\nWordCenter: %u\nAlive: %u\nZMStart: %u\nZMStop: %u\n"
            "DeviceIP: %s\n",
            word, center, alive, start, stop, safeIp.c_str());
    }
    return kExitOk;
}

int WriteQva(const CArgs& args) {
    // Guards the two dereferences further down; Run checks the same and prints the reason.
    if (!args.sub || !args.mode)
        return kExitUsage;
    // The override has to be in place before GetAppDirectory is asked, or --home would not affect
    // the path.
    if (args.home)
        platform::SetAppDirectoryOverride(*args.home);
    std::string dir = platform::GetAppDirectory();
    if (dir.empty()) {
        std::fprintf(stderr, "no application folder known: give --home\n");
        return kExitFailed;
    }
    // "cfg" is appended to dir without a slash, so dir has to end in one. The results of both
    // calls are not looked at: a folder that is still absent makes the write below fail, and that
    // is reported.
    platform::MakeDirectory(dir, 0755);
    platform::MakeDirectory(dir + "cfg", 0755);
    // With --sub 2 --mode 1 the file holds the lines "Com_Sub:2;" and "Com_Mode:1;", each ended by
    // CR LF.
    std::string text = "Com_Sub:" + std::to_string(*args.sub) +
                       ";\r\nCom_Mode:" + std::to_string(*args.mode) + ";\r\n";
    if (!platform::WriteFileAtomically(dir + "cfg/QVA.CFG", text, 0644)) {
        std::fprintf(stderr, "cannot write %scfg/QVA.CFG\n", dir.c_str());
        return kExitFailed;
    }
    return kExitOk;
}

// Works in two stages: options before the command are read here, those after it by
// ParseCommandArgs. Then each command checks its positionals before it acts, so bad usage gives 2
// without touching the link area or a file.
int Run(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string shmName = kSharedMemoryName;
    std::size_t i = 0;
    // Stops at the first argument without "--", which is the command. In "state --shm /x" the
    // option comes too late: ParseCommandArgs gets it and calls it unknown.
    for (; i < args.size() && args[i].starts_with("--"); ++i) {
        if (args[i] == "--help") {
            std::printf(kUsage, platform::ImageNameOf(argv[0]).c_str());
            return kExitOk;
        }
        // ++i takes the name and the loop's own step moves past it. A missing name and one without
        // the '/' both fall through to the same usage error.
        if (args[i] == "--shm" && i + 1 < args.size() && args[i + 1].starts_with("/")) {
            shmName = std::string(args[++i]);
            continue;
        }
        return Usage(argv[0], args[i] == "--shm" ? "option '--shm' needs a name beginning with '/'"
                                                 : "unknown option '" + std::string(args[i]) + "'");
    }
    if (i >= args.size())
        return Usage(argv[0], "no command");
    std::string_view command = args[i];
    CArgs parsed;
    std::string error =
        ParseCommandArgs(std::vector<std::string_view>(args.begin() + i + 1, args.end()), &parsed);
    if (!error.empty())
        return Usage(argv[0], error);
    const auto& pos = parsed.positional;

    // hold, qva and send-view-message are handled before the link area is opened, so they also
    // work when the shared memory cannot be mapped.
    if (command == "hold")
        return pos.empty() ? HoldUntilTerminated() : Usage(argv[0], "'hold' takes no arguments");
    if (command == "qva") {
        if (!parsed.sub || !parsed.mode || !pos.empty())
            return Usage(argv[0], "'qva' needs --sub N and --mode N");
        return WriteQva(parsed);
    }

    if (command == "send-view-message") {
        auto n = pos.size() == 1 ? Number(pos[0], 206, 1233) : std::nullopt;
        // Number checks the outer limits, and the second test cuts out the gap between the two
        // ranges: 209 and 1230 pass, 210 and 1229 do not.
        if (!n || (*n > 209 && *n < 1230))
            return Usage(argv[0], "'send-view-message' needs a message 206..209 or 1230..1233");
        // Without --timeout the program gets 20 seconds to answer.
        return SendViewMessage(static_cast<unsigned>(*n), parsed.timeoutMs.value_or(20000));
    }

    CLinkArea area;
    if (command == "cmd") {
        auto n = pos.size() == 1 ? Number(pos[0], 0, 255) : std::nullopt;
        if (!n)
            return Usage(argv[0], "'cmd' needs one command value 0..255");
        if (!area.Open(shmName))
            return kExitFailed;
        // The range 0..255 checked above makes the cast lossless. The acknowledgement is
        // kNoCommand appearing in the same byte.
        return WriteAndWait(area, kOffWordZentrimax, static_cast<std::uint8_t>(*n), kNoCommand,
                            parsed);
    }
    if (command == "start" || command == "stop") {
        if (!pos.empty())
            return Usage(argv[0], "'" + std::string(command) + "' takes no value");
        if (!area.Open(shmName))
            return kExitFailed;
        // Each mark has its own byte, but both are acknowledged with the same value, kMarkHandled.
        return command == "start"
                   ? WriteAndWait(area, kOffZMStart, kStartMark, kMarkHandled, parsed)
                   : WriteAndWait(area, kOffZMStop, kStopMark, kMarkHandled, parsed);
    }
    if (command == "set" || command == "wait") {
        // The upper limit kLinkAreaSize - 1 is what keeps the index of the later Read or Write
        // inside the area. With a wrong count of positionals both values stay empty, so pos[1] is
        // not touched.
        auto offset = pos.size() == 2 ? Number(pos[0], 0, kLinkAreaSize - 1) : std::nullopt;
        auto value = pos.size() == 2 ? Number(pos[1], 0, 255) : std::nullopt;
        if (!offset || !value)
            return Usage(argv[0], "'" + std::string(command) + "' needs OFFSET 0..127 and VALUE");
        if (!area.Open(shmName))
            return kExitFailed;
        if (command == "set") {
            area.Write(static_cast<std::size_t>(*offset), static_cast<std::uint8_t>(*value));
            return kExitOk;
        }
        // A wait without --timeout gives up after 5 seconds. It prints nothing in either case; the
        // exit status alone carries the outcome.
        return area.WaitFor(static_cast<std::size_t>(*offset), static_cast<std::uint8_t>(*value),
                            parsed.timeoutMs.value_or(5000))
                   ? kExitOk
                   : kExitFailed;
    }
    if (command == "state" || command == "dump") {
        if (!pos.empty())
            return Usage(argv[0], "'" + std::string(command) + "' takes no value");
        if (!area.Open(shmName))
            return kExitFailed;
        if (command == "state")
            return PrintState(area, parsed.json);
        // Sixteen bytes to a row: k = 15, 31 and so on end a line. As 128 is a multiple of 16, the
        // last byte ends one too, and the output needs no extra newline.
        for (std::size_t k = 0; k < kLinkAreaSize; ++k)
            std::printf("%02x%c", area.Read(k), (k % 16 == 15) ? '\n' : ' ');
        return kExitOk;
    }
    return Usage(argv[0], "unknown command '" + std::string(command) + "'");
}

}  // namespace

int main(int argc, char** argv) {
    return Run(argc, argv);
}
