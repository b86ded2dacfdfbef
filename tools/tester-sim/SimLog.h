// tester-sim's log: one flat JSON object per line, so tests can follow what the tester received
// and answered. Values are strings, integers or booleans; raw bytes are lower-case hex strings.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "SimWire.h"

namespace tsim {

// Escapes text for a JSON string. Valid UTF-8 passes through; stray bytes become \u00XX.
std::string JsonEscape(std::string_view text);

class CSimLog;

// Collects the fields of one line; the line is written when the object goes out of scope.
class CSimLogLine {
public:
    CSimLogLine(CSimLog& log, std::string_view strEvent);
    ~CSimLogLine();
    CSimLogLine(const CSimLogLine&) = delete;
    CSimLogLine& operator=(const CSimLogLine&) = delete;

    CSimLogLine& Str(std::string_view key, std::string_view value);
    CSimLogLine& Int(std::string_view key, std::int64_t nValue);
    CSimLogLine& Bool(std::string_view key, bool bValue);
    CSimLogLine& Hex(std::string_view key, ByteSpan bytes);
    CSimLogLine& Ip(std::string_view key, const Ipv4& ip) { return Str(key, FormatIpv4(ip)); }
    CSimLogLine& MacAddr(std::string_view key, const Mac& mac) { return Str(key, FormatMac(mac)); }

private:
    void Key(std::string_view key);
    CSimLog& m_Log;
    std::string m_strLine;
};

class CSimLog {
public:
    using Sink = std::function<void(std::string_view line)>;
    using Clock = std::function<std::int64_t()>;  // milliseconds since start
    CSimLog(Sink sink, Clock clock) : m_Sink(std::move(sink)), m_Clock(std::move(clock)) {}

    CSimLogLine Event(std::string_view strEvent) { return CSimLogLine(*this, strEvent); }

private:
    friend class CSimLogLine;
    Sink m_Sink;
    Clock m_Clock;
};

}  // namespace tsim
