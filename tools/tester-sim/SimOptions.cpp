/*
 * Turns the words of the command line into an SSimOptions or a one-line error text. Two tables
 * drive it: one maps flags to bool members, the other maps options with a value to a setter and a
 * description of what the value must be. ParseSimOptions looks each word up, lets the setter check
 * and store the value, and builds the error from the description when the setter objects. Rules
 * that involve several options are checked only after the last word, so the order on the command
 * line does not matter for them.
 */
#include "SimOptions.h"

#include <charconv>
#include <functional>
#include <map>

namespace tsim {

namespace {

// Accepts a decimal number only if it fills the whole text and lies in nMin..nMax, both included.
// from_chars skips no blanks and takes no plus sign, so "", " 5", "+5" and "12x" all fail, the
// last because ptr stops at the 'x'. A number too big for long fails through ec.
std::optional<long> ParseNumber(std::string_view text, long nMin, long nMax) {
    long nValue = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), nValue);
    if (ec != std::errc() || ptr != text.data() + text.size() || nValue < nMin || nValue > nMax) {
        return std::nullopt;
    }
    return nValue;
}

// Texts go into fixed-width fields of replies and records: printable, bounded.
std::optional<std::string> CheckText(std::string_view text, std::size_t nWidth) {
    if (text.size() > nWidth) {
        return std::nullopt;
    }
    for (char c : text) {
        // Compared as unsigned, since a plain char may be negative from 0x80 up and would then
        // count as a control character; bytes of UTF-8 text pass. The width is counted in bytes,
        // not in characters.
        auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            return std::nullopt;
        }
    }
    return std::string(text);
}

// The keys are views of string literals, which live as long as the program, so the static map can
// hold them without copies.
const std::map<std::string_view, EFault>& FaultNames() {
    static const std::map<std::string_view, EFault> kNames = {
        {"accept-never-answer", kFaultNeverAnswer}, {"answer-short", kFaultShort},
        {"answer-garbage", kFaultGarbage},          {"answer-long", kFaultLong},
        {"reset-mid-exchange", kFaultReset},        {"flood-replies", kFaultFlood},
    };
    return kNames;
}

using Setter = std::function<std::optional<std::string>(SSimOptions&, std::string_view)>;

// One row of the option table. The setter returns nullopt when it stored the value; any text means
// refusal. ParseSimOptions looks only at whether there is a text and words the message from
// szWhat, which must therefore read well after "needs" and "is not".
struct SValueOption {
    Setter set;
    const char* szWhat;  // for the error line
};

// Builds a setter from a parser that returns an optional and the member to fill. T is named by the
// caller because it is the member's type, which may itself be an optional: the parsed Ipv4 then
// becomes a set optional. A refused value leaves the member as it was.
template <typename T, typename F>
Setter Store(F parse, T SSimOptions::*member) {
    return [parse, member](SSimOptions& o, std::string_view v) -> std::optional<std::string> {
        auto parsed = parse(v);
        if (!parsed) {
            return std::string("bad");
        }
        o.*member = *parsed;
        return std::nullopt;
    };
}

// Takes an assign function instead of a member pointer because the targets have different integer
// types. The range check runs first, so the narrowing cast in assign loses nothing: 0..255 fits
// the uint8_t status.
Setter StoreNumber(long nMin, long nMax, std::function<void(SSimOptions&, long)> assign) {
    // Captures by copy, since the setter lives on in the static table after this call has
    // returned.
    return [=](SSimOptions& o, std::string_view v) -> std::optional<std::string> {
        auto n = ParseNumber(v, nMin, nMax);
        if (!n) {
            return std::string("bad");
        }
        assign(o, *n);
        return std::nullopt;
    };
}

// An empty text passes, so a value given as "--name=" sets the member to an empty string, which
// differs from the unset optional left when the option is absent.
Setter StoreText(std::size_t nWidth, std::optional<std::string> SSimOptions::*member) {
    return [=](SSimOptions& o, std::string_view v) -> std::optional<std::string> {
        auto text = CheckText(v, nWidth);
        if (!text) {
            return std::string("bad");
        }
        o.*member = *text;
        return std::nullopt;
    };
}

const std::map<std::string_view, SValueOption>& ValueOptions() {
    auto mask = [](std::string_view v) -> std::optional<Ipv4> {
        auto ip = ParseIpv4(v);
        // && binds tighter than ?:, so MaskPrefix is reached only with a parsed address.
        return ip && MaskPrefix(*ip) ? ip : std::nullopt;
    };
    auto ipv4 = [](std::string_view v) { return ParseIpv4(v); };
    auto host = [](std::string_view v) -> std::optional<Ipv4> {
        auto ip = ParseIpv4(v);
        return ip && IsUsableHostAddress(*ip) ? ip : std::nullopt;
    };
    auto mac = [](std::string_view v) -> std::optional<Mac> {
        auto m = ParseMac(v);
        // A crowd base must be unicast: the group bit would make every reply a multicast source.
        return m && ((*m)[0] & 0x01) == 0 ? m : std::nullopt;
    };
    auto text = [](std::string_view v) -> std::optional<std::string> {
        return v.empty() ? std::nullopt : std::optional<std::string>(v);
    };
    // The name ends up in a /proc/sys path and in ip's argv: a plain interface name only.
    auto ifname = [](std::string_view v) -> std::optional<std::string> {
        // Less than 16 leaves room for the terminating zero in the kernel's 16-byte interface
        // names. "." and ".." consist of allowed characters but would be directory steps in a
        // path, so they are refused by name; "eth0.100" passes.
        bool bPlain = !v.empty() && v.size() < 16 && v != "." && v != "..";
        for (char c : v) {
            bPlain = bPlain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.');
        }
        return bPlain ? std::optional<std::string>(v) : std::nullopt;
    };
    // Built on the first call and kept. The setters hold copies of the parsers above, so the table
    // does not depend on this call's locals. The limits are spelled out again in the descriptions
    // and in SimHelpText, so a changed bound has to be changed there too.
    static const std::map<std::string_view, SValueOption> kOptions = {
        {"--if",
         {Store<std::string>(ifname, &SSimOptions::strInterface),
          "an interface name (letters, digits, '-', '_', '.', at most 15)"}},
        {"--name",
         {StoreText(search_reply::kNameWidth, &SSimOptions::strName),
          "printable text of at most 32 bytes"}},
        {"--model",
         {StoreText(search_reply::kModelWidth, &SSimOptions::strModel),
          "printable text of at most 40 bytes"}},
        {"--sn",
         {StoreText(search_reply::kSnWidth, &SSimOptions::strSn),
          "printable text of at most 10 bytes"}},
        {"--mask", {Store<std::optional<Ipv4>>(mask, &SSimOptions::mask), "a contiguous mask"}},
        {"--gateway",
         {Store<std::optional<Ipv4>>(ipv4, &SSimOptions::gateway), "a dotted IPv4 address"}},
        {"--status",
         {StoreNumber(0, 255,
                      [](SSimOptions& o, long n) { o.nStatus = static_cast<std::uint8_t>(n); }),
          "a number 0..255"}},
        {"--crowd",
         {StoreNumber(1, 4096, [](SSimOptions& o, long n) { o.nCrowd = static_cast<int>(n); }),
          "a number 1..4096"}},
        {"--mac",
         {Store<std::optional<Mac>>(mac, &SSimOptions::crowdMac),
          "a unicast MAC xx:xx:xx:xx:xx:xx"}},
        {"--crowd-ip",
         {Store<std::optional<Ipv4>>(host, &SSimOptions::crowdIp), "a usable host address"}},
        {"--info-file", {Store<std::string>(text, &SSimOptions::strInfoFile), "a file path"}},
        {"--log", {Store<std::string>(text, &SSimOptions::strLogFile), "a file path"}},
        {"--fault",
         {[](SSimOptions& o, std::string_view v) -> std::optional<std::string> {
              auto it = FaultNames().find(v);
              if (it == FaultNames().end()) {
                  return std::string("bad");
              }
              // Adds to the faults already chosen instead of replacing them, so the option can be
              // repeated: answer-short and answer-long give 0x2 | 0x8 = 0xA.
              o.nFaults |= it->second;
              return std::nullopt;
          },
          "one of accept-never-answer, answer-short, answer-garbage, answer-long, "
          "reset-mid-exchange, flood-replies"}},
        {"--flood-count",
         {StoreNumber(1, 1000, [](SSimOptions& o, long n) { o.nFloodCount = static_cast<int>(n); }),
          "a number 1..1000"}},
        {"--program-delay",
         {StoreNumber(0, 60000,
                      [](SSimOptions& o, long n) { o.nProgramDelayMs = static_cast<int>(n); }),
          "milliseconds 0..60000"}},
        {"--reply-len",
         {StoreNumber(12, static_cast<long>(search_reply::kMaxSize),
                      [](SSimOptions& o, long n) { o.nReplyLength = static_cast<std::size_t>(n); }),
          "a number 12..999"}},
    };
    return kOptions;
}

// Flags can only switch a member on. Two spellings may share a member, as the help flags do.
const std::map<std::string_view, bool SSimOptions::*>& FlagOptions() {
    static const std::map<std::string_view, bool SSimOptions::*> kFlags = {
        {"--no-channel", &SSimOptions::bNoChannel},
        {"--no-discovery", &SSimOptions::bNoDiscovery},
        {"--silent-app", &SSimOptions::bSilentApp},
        {"--old-firmware", &SSimOptions::bOldFirmware},
        {"--help", &SSimOptions::bHelp},
        {"-h", &SSimOptions::bHelp},
    };
    return kFlags;
}

}  // namespace

// Goes through the words once and stops at the first error. A value may follow after '=' or as the
// next word, and the next word is taken as it is, even when it starts with dashes.
std::variant<SSimOptions, std::string> ParseSimOptions(std::span<const std::string_view> args) {
    SSimOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        std::string_view name = arg;
        std::optional<std::string_view> value;
        // Only the first '=' splits, so "--name=a=b" gives the value "a=b". A word with a single
        // dash is not split and has to match a table key as a whole.
        if (auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
            name = arg.substr(0, eq);
            value = arg.substr(eq + 1);
        }
        if (auto flag = FlagOptions().find(name); flag != FlagOptions().end()) {
            // An empty value as in "--help=" also counts as given and is refused.
            if (value) {
                return "option '" + std::string(name) + "' takes no value";
            }
            options.*(flag->second) = true;
            continue;
        }
        auto opt = ValueOptions().find(name);
        if (opt == ValueOptions().end()) {
            return "unknown option '" + std::string(arg) + "' (see --help)";
        }
        if (!value) {
            if (i + 1 >= args.size()) {
                return "option '" + std::string(name) + "' needs " + opt->second.szWhat;
            }
            // Moves i onto the value so that the loop does not read it as an option of its own.
            value = args[++i];
        }
        if (opt->second.set(options, *value)) {
            return "option '" + std::string(name) + "': '" + std::string(*value) + "' is not " +
                   opt->second.szWhat;
        }
    }
    // Help wins over the checks on combinations below, but not over a bad word, which has already
    // returned from the loop.
    if (options.bHelp) {
        return options;
    }
    // The setter of "--crowd" takes nothing below 1, so 0 here means that the option was not
    // given.
    if (options.crowdMac && options.nCrowd == 0) {
        return "option '--mac' sets the crowd's base MAC and needs '--crowd'";
    }
    if (options.crowdIp && options.nCrowd == 0) {
        return "option '--crowd-ip' needs '--crowd'";
    }
    // Crowd replies are sent only in answer to a search, so without discovery the crowd would stay
    // silent.
    if (options.nCrowd > 0 && !options.Discovery()) {
        return "'--crowd' answers searches and cannot go with '--no-discovery' or '--old-firmware'";
    }
    // Reached for example with "--old-firmware --no-channel": the first turns Discovery() off, the
    // second Channel().
    if (!options.Discovery() && !options.Channel()) {
        return "nothing left to do: no discovery and no channel";
    }
    // Flooding concerns search replies, so its bit is masked out: "--no-channel" with only
    // flood-replies leaves 0 and is accepted, while adding answer-short leaves 0x2 and is refused.
    if (!options.Channel() && (options.bSilentApp || (options.nFaults & ~kFaultFlood) != 0)) {
        return "'--silent-app' and channel faults need the channel (drop '--no-channel')";
    }
    return options;
}

// Kept by hand. Option names and limits repeat the tables above, and defaults such as eth0 and 50
// repeat the initialisers of SSimOptions, so they change together.
std::string SimHelpText() {
    return R"(Usage: tester-sim [OPTIONS]
Plays a relay tester on the wire. Run it only inside a lab namespace (scripts/lab exec ID tK ...).

  --if IFNAME           interface to serve on (default eth0)
  --name TEXT           identifiable name, at most 32 bytes
  --model TEXT          model, at most 40 bytes (the information record keeps the first 10)
  --sn TEXT             serial number, at most 10 bytes
  --mask A.B.C.D        mask in replies (default: the interface's prefix)
  --gateway A.B.C.D     gateway in replies (default: the interface's default route)
  --status N            status byte of replies, 0..255 (1 = in use)
  --crowd N             answer searches as N testers with distinct MACs and addresses (raw frames)
  --mac MAC             the crowd's first MAC (default 02:<last 3 bytes of the interface MAC>:00:01)
  --crowd-ip A.B.C.D    the crowd's first address (default: the interface address + 1)
  --info-file PATH      keep the information record in this file across runs
  --log PATH            write the JSON-lines log here instead of standard output
  --no-channel          no command channel on TCP 6802
  --no-discovery        no answers to searches
  --old-firmware        firmware before discovery: command channel only
  --silent-app          word 128 reads 0 until a program image was loaded
  --program-delay MS    time from the end of a download to the program running (default 0)
  --fault MODE          accept-never-answer | answer-short | answer-garbage | answer-long |
                        reset-mid-exchange | flood-replies (may be repeated)
  --flood-count N       replies per search with flood-replies (default 50, at most 1000)
  --reply-len N         payload length of replies, 12..999 (default 320)
  --help                this text

Stops cleanly on SIGTERM and SIGINT. Bad options: one line on standard error, exit status 2.
)";
}

}  // namespace tsim
