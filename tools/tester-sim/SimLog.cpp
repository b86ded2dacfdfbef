/*
 * Builds a log line from chained calls and hands it to the sink. The constructor of CSimLogLine
 * opens the object with time and event, each field call appends to the same string, and the
 * destructor closes it and delivers it. For an unnamed temporary that is the end of the full
 * statement.
 */
#include "SimLog.h"

#include <cstdio>

namespace tsim {

namespace {
// Length of the UTF-8 sequence starting at text[i], or 0 when it is not well formed.
std::size_t Utf8Length(std::string_view text, std::size_t i) {
    // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A continuation
    // byte such as 0xA9 fits no pattern and gives 0.
    auto b = static_cast<unsigned char>(text[i]);
    std::size_t nLength = b < 0x80           ? 1
                          : (b >> 5) == 0x06 ? 2
                          : (b >> 4) == 0x0E ? 3
                          : (b >> 3) == 0x1E ? 4
                                             : 0;
    if (nLength == 0 || i + nLength > text.size()) {
        return 0;
    }
    for (std::size_t k = 1; k < nLength; ++k) {
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) {
            return 0;
        }
    }
    return nLength;
}
}  // namespace

std::string JsonEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t nLength = Utf8Length(text, i);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20 || c == 0x7F || nLength == 0) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
            nLength = 1;
        } else {
            out.append(text.substr(i, nLength));
        }
        i += nLength == 0 ? 1 : nLength;
    }
    return out;
}

CSimLogLine::CSimLogLine(CSimLog& log, std::string_view strEvent) : m_Log(log) {
    // Without a clock the time is 0. Writing "t" first, without Key, is what makes the leading
    // comma in Key right for every later field.
    m_strLine = "{\"t\":" + std::to_string(log.m_Clock ? log.m_Clock() : 0);
    Str("ev", strEvent);
}

CSimLogLine::~CSimLogLine() {
    m_strLine += "}\n";
    // Without a sink the finished line is dropped.
    if (m_Log.m_Sink) {
        m_Log.m_Sink(m_strLine);
    }
}

void CSimLogLine::Key(std::string_view key) {
    m_strLine += ",\"";
    m_strLine += JsonEscape(key);
    m_strLine += "\":";
}

CSimLogLine& CSimLogLine::Str(std::string_view key, std::string_view value) {
    Key(key);
    m_strLine += '"';
    m_strLine += JsonEscape(value);
    m_strLine += '"';
    return *this;
}

CSimLogLine& CSimLogLine::Int(std::string_view key, std::int64_t nValue) {
    Key(key);
    m_strLine += std::to_string(nValue);
    return *this;
}

CSimLogLine& CSimLogLine::Bool(std::string_view key, bool bValue) {
    Key(key);
    m_strLine += bValue ? "true" : "false";
    return *this;
}

CSimLogLine& CSimLogLine::Hex(std::string_view key, ByteSpan bytes) {
    return Str(key, ToHex(bytes));
}

}  // namespace tsim
