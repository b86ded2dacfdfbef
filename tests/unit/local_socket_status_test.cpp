// The status report copies the engine's state as it is, and its JSON form stays one valid JSON
// object (and its text form free of control characters) whatever bytes the testers sent.
#include <gtest/gtest.h>

#include <ostream>

#include <random>

#include "TestSupport.h"
#include "app/StatusReport.h"
#include "common/Utf8Text.h"
#include "engine/CEngine.h"

namespace {

// An independent, strict check of RFC 8259 syntax (values, strings with their escapes, numbers).
class JsonChecker {
public:
    // Only a view is kept, so the text must outlive the checker.
    explicit JsonChecker(std::string_view text) : m_Text(text) {}
    bool Valid() {
        SkipSpace();
        if (!Value())
            return false;
        SkipSpace();
        // Anything but white space after the single value makes the text invalid, as in "{} x".
        return m_nPos == m_Text.size();
    }

private:
    // Picks the parser by the first character, and Members calls back into it for nested values.
    // On success each parser leaves m_nPos just behind what it read; after a failure the position
    // no longer matters, since false is passed up to Valid().
    bool Value() {
        SkipSpace();
        if (m_nPos >= m_Text.size())
            return false;
        switch (m_Text[m_nPos]) {
            case '{':
                return Members('}', true);
            case '[':
                return Members(']', false);
            case '"':
                return String();
            case 't':
                return Word("true");
            case 'f':
                return Word("false");
            case 'n':
                return Word("null");
            default:
                return Number();
        }
    }
    // Serves objects and arrays alike, starting on the opening bracket; with object set, each
    // value must follow a string key and a colon.
    bool Members(char close, bool object) {
        ++m_nPos;
        SkipSpace();
        // Only here may the closing bracket follow directly. After a comma a value is required, so
        // "[1,]" fails: Number() finds no digit at the bracket.
        if (Peek() == close)
            return ++m_nPos, true;
        for (;;) {
            SkipSpace();
            if (object) {
                if (Peek() != '"' || !String())
                    return false;
                SkipSpace();
                if (Peek() != ':')
                    return false;
                ++m_nPos;
            }
            if (!Value())
                return false;
            SkipSpace();
            if (Peek() == ',') {
                ++m_nPos;
                continue;
            }
            if (Peek() != close)
                return false;
            ++m_nPos;
            return true;
        }
    }
    // Starts on the opening quote and ends behind the closing one; running out of text first is a
    // failure.
    bool String() {
        ++m_nPos;
        while (m_nPos < m_Text.size()) {
            // Without the unsigned type, bytes from 0x80 up could be negative and would be refused
            // below as control characters.
            const unsigned char c = static_cast<unsigned char>(m_Text[m_nPos]);
            if (c == '"')
                return ++m_nPos, true;
            if (c < 0x20)
                return false;
            if (c == '\\') {
                if (++m_nPos >= m_Text.size())
                    return false;
                const char e = m_Text[m_nPos];
                if (e == 'u') {
                    for (int i = 1; i <= 4; ++i)
                        if (m_nPos + i >= m_Text.size() || !std::isxdigit(m_Text[m_nPos + i]))
                            return false;
                    // This stops on the last hex digit, and the common step at the end of the loop
                    // moves past it, just as it does for one-letter escapes.
                    m_nPos += 4;
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
            }
            ++m_nPos;
        }
        return false;
    }
    bool Number() {
        const std::size_t start = m_nPos;
        if (Peek() == '-')
            ++m_nPos;
        while (std::isdigit(static_cast<unsigned char>(Peek())))
            ++m_nPos;
        // The last character read must be a digit, so a lone minus sign fails.
        return m_nPos > start && std::isdigit(static_cast<unsigned char>(m_Text[m_nPos - 1]));
    }
    bool Word(std::string_view word) {
        // substr stops at the end of the text, so a cut word such as "tru" compares unequal and
        // nothing is read past the end.
        if (m_Text.substr(m_nPos, word.size()) != word)
            return false;
        m_nPos += word.size();
        return true;
    }
    // The zero returned at the end matches none of the characters the callers look for, so text
    // that breaks off fails like any other mismatch.
    char Peek() const { return m_nPos < m_Text.size() ? m_Text[m_nPos] : '\0'; }
    void SkipSpace() {
        while (m_nPos < m_Text.size() &&
               std::string_view(" \t\r\n").find(m_Text[m_nPos]) != std::string_view::npos)
            ++m_nPos;
    }
    std::string_view m_Text;
    std::size_t m_nPos = 0;
};

struct JsonRow {
    const char* name;
    // Both texts are std::string so that a row can hold a zero byte.
    std::string in;
    std::string out;
};
void PrintTo(const JsonRow& row, std::ostream* os) {
    *os << row.name;
}

class JsonStringRows : public testing::TestWithParam<JsonRow> {};

TEST_P(JsonStringRows, Escapes) {
    EXPECT_EQ(JsonString(GetParam().in), GetParam().out);
}

// Each byte of a malformed sequence is replaced on its own by U+FFFD, which is EF BF BD in UTF-8:
// the two bytes C0 AF give two replacements and ED A0 80 gives three. Well-formed sequences pass
// through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Rows, JsonStringRows,
    testing::Values(JsonRow{"Plain", "TVR-6600", "\"TVR-6600\""},
                    JsonRow{"Quote", "a\"b", "\"a\\\"b\""},
                    JsonRow{"Backslash", "C:\\x", "\"C:\\\\x\""},
                    JsonRow{"ShortEscapes", "\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
                    JsonRow{"OtherControl", std::string("\x01\x1b", 2), "\"\\u0001\\u001b\""},
                    JsonRow{"Nul", std::string("a\0b", 3), "\"a\\u0000b\""},
                    JsonRow{"Chinese", "继保测试仪", "\"继保测试仪\""},
                    JsonRow{"Latin1ByteReplaced", "caf\xe9", "\"caf\xef\xbf\xbd\""},
                    JsonRow{"OverlongSlashReplaced", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
                    JsonRow{"SurrogateReplaced", "\xed\xa0\x80",
                            "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
                    JsonRow{"CutSequenceReplaced", "ab\xe7\xbb", "\"ab\xef\xbf\xbd\xef\xbf\xbd\""},
                    JsonRow{"FourByteKept", "\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""}),
    [](const testing::TestParamInfo<JsonRow>& info) { return std::string(info.param.name); });

// The first tester is in use and alive and also the bound one, the second is idle and not alive,
// so both forms of the flags get rendered. Tests that change one field rely on the rest staying as
// set here.
CStatusSnapshot SampleSnapshot() {
    CStatusSnapshot s;
    s.bEngine = true;
    s.nSelectedAdapter = 0;
    s.strCardName = "eth0 (veth)";
    s.strCardDevice = "eth0";
    s.strCardIp = "192.168.1.10";
    s.strCardMac = "02:00:00:00:00:0a";
    s.strBoundIp = "192.168.1.101";
    s.strBoundMac = "02:00:00:00:01:01";
    s.bBound = 1;
    s.strConnectIp = "192.168.1.101";
    s.nWordCenter = 0;
    s.nDeviceCount = 2;
    s.bCaptureRunning = true;
    s.testers.push_back({"TV1", "192.168.1.101", "TVR-6600", "SN1", "02:00:00:00:01:01", 1, 1});
    s.testers.push_back({"TV2", "192.168.1.102", "TVR-6600", "SN2", "02:00:00:00:01:02", 0, 0});
    s.flaggedDefaults = {"10.0.0.7"};
    return s;
}

// The comparison is exact, so it also fixes the order of the keys, the lack of spaces and the
// final newline. The bound and alive flags become true or false while status stays a number.
TEST(StatusJson, HoldsEveryFieldOfTheSnapshot) {
    EXPECT_EQ(RenderStatusJson(SampleSnapshot()),
              "{\"engine\":true,"
              "\"card\":{\"index\":0,\"name\":\"eth0 (veth)\",\"device\":\"eth0\","
              "\"ip\":\"192.168.1.10\",\"mac\":\"02:00:00:00:00:0a\"},"
              "\"bound\":{\"ip\":\"192.168.1.101\",\"mac\":\"02:00:00:00:01:01\",\"bound\":true},"
              "\"connectIp\":\"192.168.1.101\",\"wordCenter\":0,\"capture\":true,"
              "\"deviceCount\":2,\"testers\":["
              "{\"name\":\"TV1\",\"ip\":\"192.168.1.101\",\"model\":\"TVR-6600\",\"sn\":\"SN1\","
              "\"mac\":\"02:00:00:00:01:01\",\"status\":1,\"alive\":true},"
              "{\"name\":\"TV2\",\"ip\":\"192.168.1.102\",\"model\":\"TVR-6600\",\"sn\":\"SN2\","
              "\"mac\":\"02:00:00:00:01:02\",\"status\":0,\"alive\":false}],"
              "\"flaggedDefaults\":[\"10.0.0.7\"]}\n");
}

TEST(StatusJson, UnknownWordCenterIsNull) {
    CStatusSnapshot s = SampleSnapshot();
    // -1 stands for an unknown word and must not appear as a number; 0 is a real value, shown as
    // normal in the text report.
    s.nWordCenter = -1;
    const std::string json = RenderStatusJson(s);
    EXPECT_NE(json.find("\"wordCenter\":null"), std::string::npos);
    EXPECT_TRUE(JsonChecker(json).Valid());
}

TEST(StatusJson, StaysValidWhateverTheTestersSent) {
    // The fixed seed gives the same 300 rounds on every run, so a failure can be repeated.
    std::mt19937 random(20261216);
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        CStatusSnapshot s = SampleSnapshot();
        for (CStatusTester& t : s.testers)
            for (std::string* field : {&t.strName, &t.strModel, &t.strSn, &t.strIp}) {
                // Lengths run from 0 to 39, which includes empty fields, and the bytes take any
                // value, quotes, zeros and broken UTF-8 among them.
                field->resize(random() % 40);
                for (char& c : *field)
                    c = static_cast<char>(random() & 0xFF);
            }
        const std::string json = RenderStatusJson(s);
        EXPECT_TRUE(JsonChecker(json).Valid()) << json;
        // JsonChecker lets all bytes from 0x80 up pass inside strings, so the encoding needs this
        // check of its own.
        EXPECT_TRUE(utf8::IsValid(json));
    }
}

TEST(StatusText, ControlCharactersFromTheWireAreNotPassedOn) {
    CStatusSnapshot s = SampleSnapshot();
    s.testers[0].strName = "TV\x1b]0;owned\x07\n";
    // The literal is split because a hex escape takes in every hex digit that follows, and the 2
    // would become part of it.
    s.testers[0].strModel =
        "M\xc2\x9b"
        "2J";  // C1 CSI in UTF-8
    const std::string text = RenderStatusText(s);
    for (char c : text)
        EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << int(c);
    EXPECT_NE(text.find("TV?]0;owned??"), std::string::npos) << text;
    // The two bytes C2 9B form one control character and give one question mark. The loop above
    // cannot catch it, since both bytes are above 0x20.
    EXPECT_NE(text.find("M?2J"), std::string::npos) << text;
}

TEST(StatusText, NamesTheStateAndListsEveryTester) {
    const std::string text = RenderStatusText(SampleSnapshot());
    // Only these parts are required, not the layout around them; the 0x00 comes from the sample's
    // word of 0.
    for (const char* part :
         {"192.168.1.10", "02:00:00:00:00:0a", "192.168.1.101 02:00:00:00:01:01 (bound)",
          "0x00 (normal)", "Testers:      2", "TV1", "in use", "TV2", "idle, not alive",
          "Flagged default addresses: 10.0.0.7"})
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
}

TEST(StatusText, WithoutEngineSaysSo) {
    CStatusSnapshot s;
    EXPECT_NE(RenderStatusText(s).find("not running"), std::string::npos);
    // Even a snapshot with nothing filled in must render as valid JSON.
    EXPECT_TRUE(JsonChecker(RenderStatusJson(s)).Valid());
}

TEST(StatusCollect, CopiesTheEnginesTables) {
    // The order of these three matters: they are destroyed in reverse, so the engine goes first
    // and the folder last.
    testsupport::TempDir home;
    testsupport::ScopedAppHome appHome(home.Str());
    CEngine engine;
    {
        CRelayDevice tester;
        tester.m_strName = "TV9";
        tester.m_strIP = "192.168.1.109";
        tester.m_strModel = "TVR-6600";
        tester.m_strSN = "SN9";
        tester.m_strMac = "02:00:00:00:01:09";
        tester.m_nStatus = 1;
        tester.m_bAlive = 1;
        engine.Tables().AddTester(tester);
        engine.Tables().SetBoundTester({{2, 0, 0, 0, 1, 9}, {192, 168, 1, 109}});
        const std::vector<CDefaultEntry> defaults = engine.Tables().CopyDefaultList();
        for (std::size_t i = 0; i < defaults.size(); ++i)
            engine.Tables().SetDefaultFlag(i, defaults[i].strAddress,
                                           defaults[i].strAddress == "192.168.1.153" ? 1 : 0);
    }
    {
        // The adapter is written under its lock, and the scope ends before CollectStatus runs, so
        // the test does not hold the mutex during that call.
        std::lock_guard<std::mutex> lock(engine.m_AdapterInventory.Lock());
        CopyCardText(engine.m_CurrentAdapter.description, "eth0 (veth)");
        CopyCardText(engine.m_CurrentAdapter.settingId, "eth0");
        const std::uint8_t ip[4] = {192, 168, 1, 10};
        std::copy(ip, ip + 4, engine.m_CurrentAdapter.addresses[0]);
        const std::uint8_t mac[6] = {2, 0, 0, 0, 0, 0x0a};
        std::copy(mac, mac + 6, engine.m_CurrentAdapter.mac);
    }
    engine.m_bBound.store(1);

    // The word is passed in by the caller and must come back unchanged in the snapshot, while the
    // other values checked here come from the engine.
    const CStatusSnapshot s = CollectStatus(&engine, 5);
    EXPECT_TRUE(s.bEngine);
    EXPECT_EQ(s.strCardName, "eth0 (veth)");
    EXPECT_EQ(s.strCardDevice, "eth0");
    EXPECT_EQ(s.strCardIp, "192.168.1.10");
    EXPECT_EQ(s.strCardMac, "02:00:00:00:00:0a");
    EXPECT_EQ(s.strBoundIp, "192.168.1.109");
    EXPECT_EQ(s.strBoundMac, "02:00:00:00:01:09");
    EXPECT_EQ(s.bBound, 1);
    EXPECT_EQ(s.nWordCenter, 5);
    ASSERT_EQ(s.testers.size(), 1u);
    EXPECT_EQ(s.testers[0].strName, "TV9");
    EXPECT_EQ(s.testers[0].strSn, "SN9");
    EXPECT_EQ(s.testers[0].nStatus, 1);
    EXPECT_EQ(s.flaggedDefaults, std::vector<std::string>{"192.168.1.153"});
}

}  // namespace
