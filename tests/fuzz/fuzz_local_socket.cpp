// Fuzz target: any bytes a local client sends go through the real local message server (its
// socket in a private scratch folder, its line reader, the request parser) and any texts that
// came from the network go through the status report. Every client gets exactly one answer of
// the protocol's forms; a view message is run only for "MSG n" with n one of 206..209; a line
// longer than the limit is refused; the JSON report is valid JSON that gives the texts back; the
// text report holds no control character; and the server keeps serving the next client.
//
// Input (FuzzedDataProvider): the bytes the client sends, then the network texts of the report.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "app/LocalMessageSocket.h"
#include "app/StatusReport.h"
#include "common/Utf8Text.h"
#include "engine/IViewBridge.h"
#include "platform/LocalSocket.h"

namespace {

// Passed in turn to the connect, the write and the read of one input, so a server that stops
// answering fails a check instead of hanging the run.
constexpr unsigned kClientMs = 5000;
// The reaction's result: a value the client can tell the message by.
constexpr std::intptr_t kResultFactor = 3;

// Guards g_Snapshot, which the fuzz thread replaces for each input while the report callback
// renders it; that callback must run on another thread, since the fuzz thread is blocked reading
// the answer.
std::mutex g_SnapshotLock;
CStatusSnapshot g_Snapshot;
// Created once before the first input and never deleted, so one server meets every client of the
// process and damage left by one input shows up in a later one.
CLocalMessageServer* g_pServer = nullptr;
std::string g_strPath;

// ---- a small JSON reader (RFC 8259), enough to check the report ----

class CJsonReader {
public:
    // Keeps only a view: the text must outlive the reader. A reader is good for one document,
    // because the position is never reset.
    explicit CJsonReader(std::string_view text) : m_Text(text) {}

    // The whole text is one value followed by one newline.
    bool ReadDocument() {
        if (!ReadValue(0))
            return false;
        // Exactly one byte may be left and it must be the newline, so "{}\n" passes while "{}" and
        // "{}\n\n" fail.
        return m_nPos + 1 == m_Text.size() && m_Text[m_nPos] == '\n';
    }
    // Holds string values in reading order, unescaped; object keys are checked but not collected,
    // so a network text cannot be matched by a key of the same spelling.
    const std::vector<std::string>& Strings() const { return m_Strings; }

private:
    // Picks the reader by the first character and leaves m_nPos just after the value. White space
    // is skipped nowhere, so a report with blanks between its tokens fails.
    bool ReadValue(int depth) {
        // Bounds the recursion: the outermost value has depth 0, so 17 levels may nest and the
        // next is refused. The position test also makes the index and the substr calls below
        // valid.
        if (depth > 16 || m_nPos >= m_Text.size())
            return false;
        const char c = m_Text[m_nPos];
        if (c == '{')
            return ReadContainer('}', depth, true);
        if (c == '[')
            return ReadContainer(']', depth, false);
        if (c == '"') {
            std::string s;
            if (!ReadString(&s))
                return false;
            m_Strings.push_back(std::move(s));
            return true;
        }
        // substr shortens itself at the end of the text, so a cut word such as "tru" compares
        // unequal. What follows the word is judged by the caller, which accepts only a comma or
        // the closing bracket there.
        for (const char* word : {"true", "false", "null"})
            if (m_Text.substr(m_nPos, std::string_view(word).size()) == word) {
                m_nPos += std::string_view(word).size();
                return true;
            }
        return ReadNumber();
    }

    // Expects m_nPos on the opening bracket, which ReadValue has already seen.
    bool ReadContainer(char close, int depth, bool bObject) {
        ++m_nPos;
        // Emptiness is accepted only here. After a comma the loop demands another member, so "[]"
        // passes and "[1,]" fails.
        if (m_nPos < m_Text.size() && m_Text[m_nPos] == close) {
            ++m_nPos;
            return true;
        }
        for (;;) {
            if (bObject) {
                std::string key;
                // The quote is tested first because ReadString steps over its first character
                // without looking at it.
                if (m_nPos >= m_Text.size() || m_Text[m_nPos] != '"' || !ReadString(&key))
                    return false;
                if (m_nPos >= m_Text.size() || m_Text[m_nPos++] != ':')
                    return false;
            }
            if (!ReadValue(depth + 1) || m_nPos >= m_Text.size())
                return false;
            const char next = m_Text[m_nPos++];
            if (next == close)
                return true;
            if (next != ',')
                return false;
        }
    }

    // Accepts integers only: "1.5" is read up to the point, which the caller then refuses as a
    // separator.
    bool ReadNumber() {
        const std::size_t start = m_nPos;
        if (m_nPos < m_Text.size() && m_Text[m_nPos] == '-')
            ++m_nPos;
        const std::size_t digits = m_nPos;
        while (m_nPos < m_Text.size() && m_Text[m_nPos] >= '0' && m_Text[m_nPos] <= '9')
            ++m_nPos;
        // Refuses a lone minus and leading zeros: "0" and "-0" have one digit and pass, "01" has
        // two digits starting with 0 and fails.
        if (m_nPos == digits || (m_Text[digits] == '0' && m_nPos - digits > 1))
            return false;
        return m_nPos > start;
    }

    static int Hex(char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    }

    // Expects m_nPos on the opening quote. On success it stands after the closing quote; on
    // failure *pOut is untouched.
    bool ReadString(std::string* pOut) {
        ++m_nPos;
        std::string raw;
        while (m_nPos < m_Text.size()) {
            // Unsigned, since with a signed char the bytes of a UTF-8 sequence would be negative
            // and fail the control character test below.
            const unsigned char c = static_cast<unsigned char>(m_Text[m_nPos++]);
            if (c == '"') {
                // Checked on the whole unescaped string, because a single byte of a multi-byte
                // character says nothing by itself.
                if (!utf8::IsValid(raw))
                    return false;
                *pOut = std::move(raw);
                return true;
            }
            if (c < 0x20)
                return false;
            if (c != '\\') {
                raw.push_back(static_cast<char>(c));
                continue;
            }
            if (m_nPos >= m_Text.size())
                return false;
            const char e = m_Text[m_nPos++];
            switch (e) {
                case '"':
                case '\\':
                case '/':
                    raw.push_back(e);
                    break;
                case 'b':
                    raw.push_back('\b');
                    break;
                case 'f':
                    raw.push_back('\f');
                    break;
                case 'n':
                    raw.push_back('\n');
                    break;
                case 'r':
                    raw.push_back('\r');
                    break;
                case 't':
                    raw.push_back('\t');
                    break;
                case 'u': {
                    unsigned cp = 0;
                    for (int i = 0; i < 4; ++i) {
                        if (m_nPos >= m_Text.size() || Hex(m_Text[m_nPos]) < 0)
                            return false;
                        // Four digits are folded from the left: 001f gives 0, 0, 1, then 1 * 16 +
                        // 15 = 31, the largest value accepted.
                        cp = cp * 16 + static_cast<unsigned>(Hex(m_Text[m_nPos++]));
                    }
                    // The report escapes only control characters this way.
                    if (cp >= 0x20)
                        return false;
                    raw.push_back(static_cast<char>(cp));
                    break;
                }
                default:
                    return false;
            }
        }
        return false;
    }

    std::string_view m_Text;
    std::size_t m_nPos = 0;
    std::vector<std::string> m_Strings;
};

// The text as the report must give it back: invalid bytes become U+FFFD.
std::string Repaired(std::string_view text) {
    std::string out;
    // NextCodePoint moves pos itself, hence no step in the loop header.
    for (std::size_t pos = 0; pos < text.size();)
        utf8::AppendCodePoint(out, utf8::NextCodePoint(text, &pos));
    return out;
}

void CheckTextReport(std::string_view report) {
    // Must come before the loop, since NextCodePoint replaces invalid bytes and would hide them.
    FUZZ_CHECK(utf8::IsValid(report));
    for (std::size_t pos = 0; pos < report.size();) {
        const char32_t cp = utf8::NextCodePoint(report, &pos);
        FUZZ_CHECK(cp == '\n' || !utf8::IsControl(cp));
    }
}

void CheckJsonReport(std::string_view report, const CStatusSnapshot& snapshot) {
    CJsonReader reader(report);
    FUZZ_CHECK(reader.ReadDocument());
    // Every network text is found back among the report's strings.
    const std::vector<std::string>& strings = reader.Strings();
    // Looks for the repaired form, as the raw bytes may not be valid UTF-8. The match is by whole
    // value, wherever it stands in the report.
    auto holds = [&](const std::string& text) {
        return std::find(strings.begin(), strings.end(), Repaired(text)) != strings.end();
    };
    FUZZ_CHECK(holds(snapshot.strCardName) && holds(snapshot.strCardDevice) &&
               holds(snapshot.strConnectIp));
    for (const CStatusTester& t : snapshot.testers)
        FUZZ_CHECK(holds(t.strName) && holds(t.strIp) && holds(t.strModel) && holds(t.strSn) &&
                   holds(t.strMac));
    for (const std::string& a : snapshot.flaggedDefaults)
        FUZZ_CHECK(holds(a));
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    // A text shorter than the prefix gives a shorter substr and compares unequal, so no length
    // test is needed.
    return text.substr(0, prefix.size()) == prefix;
}

// "MSG " and decimal digits that fit 32 bits, as a client may send them, with an optional
// carriage return; *pMessage the whole message number it names.
bool IsMessageLine(std::string_view line, unsigned* pMessage) {
    // Removes one carriage return only; a second one stays and is refused as a non-digit.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (!StartsWith(line, "MSG ") || line.size() == 4)
        return false;
    std::uint64_t value = 0;
    for (char c : line.substr(4)) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Tested after each digit, so value is at most 32 bits wide before the next multiplication
        // and the 64-bit sum cannot wrap, however many digits come.
        if (value > 0xFFFFFFFFu)
            return false;
    }
    *pMessage =
        value < kWmUser ? kWmUser + static_cast<unsigned>(value) : static_cast<unsigned>(value);
    // Numbers below kWmUser were taken as offsets from it, so 206 and kWmUser + 206 name the same
    // message. *pMessage is written on this path alone.
    return true;
}

void CheckAnswer(const std::string& sent, const std::string& answer,
                 const CStatusSnapshot& snapshot) {
    // Only a report, which starts with "OK\n", may end without a newline.
    FUZZ_CHECK((!answer.empty() && answer.back() == '\n') || StartsWith(answer, "OK\n"));
    const std::size_t newline = sent.find('\n');
    const bool bTooLong =
        (newline == std::string::npos ? sent.size() : newline) > localmsg::kMaxRequestBytes;
    // Comes before the missing newline test: an overlong line is refused as too long whether or
    // not it ends. The length leaves out the newline but counts a carriage return, and exactly
    // kMaxRequestBytes is still allowed.
    if (bTooLong) {
        FUZZ_CHECK(answer == "ERR request too long\n");
        return;
    }
    if (newline == std::string::npos) {
        FUZZ_CHECK(answer == "ERR incomplete request\n");
        return;
    }
    // Whatever was sent after the first newline must not affect the answer, so it is left out of
    // the comparison.
    const std::string line = sent.substr(0, newline);
    unsigned message = 0;
    if (StartsWith(answer, "OK ")) {
        FUZZ_CHECK(IsMessageLine(line, &message));
        FUZZ_CHECK(message >= WM_CHECK_TESTER_SUBNET && message <= WM_SET_CONNECT_ADDRESS);
        // The result is computed from the message number, so a match shows that the requested
        // message was the one run.
        FUZZ_CHECK(answer == localmsg::FormatResult(message * kResultFactor));
    } else if (StartsWith(answer, "OK\n")) {
        const bool bJson = line == "STATUS JSON" || line == "STATUS JSON\r";
        FUZZ_CHECK(bJson || line == "STATUS" || line == "STATUS\r");
        if (bJson)
            CheckJsonReport(std::string_view(answer).substr(3), snapshot);
        else
            CheckTextReport(std::string_view(answer).substr(3));
    } else {
        // The first newline must be the last byte, which rules out a second answer after the
        // error.
        FUZZ_CHECK(StartsWith(answer, "ERR ") && answer.find('\n') == answer.size() - 1);
        // A well-formed message request in range is never refused here.
        if (IsMessageLine(line, &message))
            FUZZ_CHECK(message < WM_CHECK_TESTER_SUBNET || message > WM_SET_CONNECT_ADDRESS);
    }
}

// The order of the reads defines the input layout; changing it gives saved inputs another meaning.
// Once the bytes run out, the strings are empty and the numbers take the low end of their range,
// so short inputs give no testers.
CStatusSnapshot SnapshotFrom(FuzzedDataProvider& input) {
    CStatusSnapshot s;
    s.bEngine = true;
    s.nSelectedAdapter = input.ConsumeIntegralInRange<int>(-1, 8);
    s.strCardName = input.ConsumeRandomLengthString(64);
    s.strCardDevice = input.ConsumeRandomLengthString(16);
    s.strCardIp = "192.168.1.10";
    s.strCardMac = "02:00:00:00:00:10";
    s.strBoundIp = "192.168.1.101";
    s.strBoundMac = "02:00:00:00:01:01";
    s.strConnectIp = input.ConsumeRandomLengthString(24);
    s.nWordCenter = input.ConsumeIntegralInRange<int>(-1, 255);
    const int testers = input.ConsumeIntegralInRange<int>(0, 4);
    for (int i = 0; i < testers; ++i) {
        CStatusTester t;
        t.strName = input.ConsumeRandomLengthString(40);
        t.strIp = input.ConsumeRandomLengthString(16);
        t.strModel = input.ConsumeRandomLengthString(40);
        t.strSn = input.ConsumeRandomLengthString(16);
        t.strMac = input.ConsumeRandomLengthString(18);
        t.nStatus = input.ConsumeIntegralInRange<int>(-1, 2);
        t.bAlive = input.ConsumeBool();
        s.testers.push_back(std::move(t));
    }
    if (input.ConsumeBool())
        s.flaggedDefaults.push_back(input.ConsumeRandomLengthString(16));
    // Taken from the finished list so that count and list agree.
    s.nDeviceCount = static_cast<int>(s.testers.size());
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Answers at once, within the call, standing in for the view's handling of a message.
    auto react = [](unsigned msg, std::function<void(std::intptr_t)> done) {
        done(static_cast<std::intptr_t>(msg) * kResultFactor);
        return true;
    };
    auto report = [](bool json) {
        std::lock_guard<std::mutex> lock(g_SnapshotLock);
        return json ? RenderStatusJson(g_Snapshot) : RenderStatusText(g_Snapshot);
    };
    g_pServer = new CLocalMessageServer(react, report);
    std::string error;
    if (!g_pServer->Start(fuzzsupport::ScratchDir() + "run", &error)) {
        std::fprintf(stderr, "cannot start the local server: %s\n", error.c_str());
        // Without a server every input would fail, so the run ends here with the reason printed.
        std::abort();
    }
    g_strPath = g_pServer->Path();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string sent = input.ConsumeRandomLengthString(4096);
    CStatusSnapshot snapshot = SnapshotFrom(input);
    {
        // Set before the client connects, so the report is rendered from the same values that
        // CheckAnswer receives.
        std::lock_guard<std::mutex> lock(g_SnapshotLock);
        g_Snapshot = snapshot;
    }

    std::unique_ptr<platform::CLocalConnection> client =
        platform::ConnectLocal(g_strPath, kClientMs);
    FUZZ_CHECK(client != nullptr);
    FUZZ_CHECK(client->WriteAll(sent, kClientMs));
    // Marks the end of the request; without it the server could not tell a line lacking its
    // newline from one still arriving.
    client->ShutdownWrite();
    std::string answer;
    // Reads until the server closes, not just one line, so surplus output reaches CheckAnswer too.
    FUZZ_CHECK(client->ReadToEnd(&answer, localmsg::kMaxAnswerBytes, kClientMs));
    CheckAnswer(sent, answer, snapshot);
    return 0;
}
