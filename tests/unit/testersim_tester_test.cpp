// Property: the simulated tester behaves as the program relies on a tester to: it answers searches
// with its own fields, moves only on a set-address for its MAC and only to a usable address,
// answers the status words and the record, runs a downloaded image only after the whole download
// sequence, keeps one state for the name, and its fault modes change answers as documented.

#include "SimLog.h"
#include "SimLogReader.h"
#include "SimOptions.h"
#include "SimTester.h"
#include "SimWire.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using namespace tsim;

// The first byte 0x02 marks a unicast, locally administered address, so it cannot be one that a
// manufacturer assigned.
constexpr Mac kOwnMac = {0x02, 0x00, 0x00, 0xAA, 0xBB, 0xCC};
constexpr Ipv4 kOwnIp = {192, 168, 1, 101};

// Stands in for the machine the tester runs on: it records what it is asked to do, and its clock
// moves only when a test changes m_nNow, so delays are tested without waiting.
class CFakeHost : public ISimHost {
public:
    struct SChange {
        Ipv4 ip;
        int nPrefix;
        Ipv4 gateway;
    };
    std::optional<Ipv4> LiveAddress() override { return m_Live; }
    bool ChangeAddress(const Ipv4& ip, int nPrefix, const Ipv4& gateway,
                       std::string& strDetail) override {
        // The request is recorded before the outcome is decided, so m_Changes counts failed
        // attempts too. A test that finds it empty therefore knows the host was not asked at all.
        m_Changes.push_back({ip, nPrefix, gateway});
        if (m_bFailChange) {
            strDetail = "refused by the fake";
            return false;
        }
        // The live address moves only on success. This is how a later search can show whether a
        // change took effect.
        m_Live = ip;
        return true;
    }
    // Keeps every record in order, so back() is the latest one. It does not fail, hence the
    // unnamed detail text.
    bool SaveRecord(const InfoRecord& rec, std::string&) override {
        m_Saved.push_back(rec);
        return true;
    }
    std::int64_t NowMs() override { return m_nNow; }

    std::optional<Ipv4> m_Live = kOwnIp;
    std::vector<SChange> m_Changes;
    std::vector<InfoRecord> m_Saved;
    bool m_bFailChange = false;
    std::int64_t m_nNow = 1000;
};

class TesterSim : public testing::Test {
protected:
    // The sink appends each line to m_strLog, and the fixed clock gives every event the time 0, so
    // log texts do not depend on when the test runs.
    TesterSim() : m_Log([this](std::string_view line) { m_strLog += line; }, [] { return 0; }) {}

    // Returns a fresh copy that a test can alter before Make. The model has 18 characters, more
    // than the ten the information record keeps, so a text cut by the record can be told from the
    // full one.
    SSimTesterConfig Config() {
        SSimTesterConfig config;
        config.identity.mac = kOwnMac;
        config.identity.ip = kOwnIp;
        config.identity.mask = {255, 255, 255, 0};
        config.identity.gateway = {192, 168, 1, 1};
        config.identity.nStatus = 1;
        config.identity.strName = "Bench A";
        config.identity.strModel = "TVS-606 Long Model";
        config.identity.strSn = "SN12345";
        return config;
    }

    // Must run before any helper that talks to the tester, since m_pTester is null until then. A
    // second call replaces the tester, while the host's state and the log text carry over.
    CSimTester& Make(SSimTesterConfig config) {
        m_pTester = std::make_unique<CSimTester>(std::move(config), m_Host, m_Log);
        return *m_pTester;
    }

    // Goes through the encoder, so the tester sees the bytes of a frame as they would arrive, but
    // no socket is involved.
    SChannelOutcome Send(const SChannelFrame& frame) {
        return m_pTester->OnChannelFrame(EncodeChannelFrame(frame), "192.168.1.10:40000");
    }

    // Addresses count 16-bit words while wCount counts bytes, so one word is a count of 2. The
    // high byte comes first: an answer of 00 8F gives 143.
    std::uint16_t ReadWord(std::uint16_t wAddress) {
        SChannelFrame f;
        f.nCode = channel::kReadMemory;
        f.wCount = 2;
        f.wAddress = wAddress;
        SChannelOutcome out = Send(f);
        EXPECT_TRUE(out.bAnswer);
        EXPECT_EQ(out.answer.size(), 2u);
        // A wrong size has already failed the expectation above. The fallback only keeps the code
        // from indexing past the end of the answer.
        return out.answer.size() == 2
                   ? static_cast<std::uint16_t>(out.answer[0] << 8 | out.answer[1])
                   : 0xFFFF;
    }

    // Expects that a write gets no answer. Empty data is allowed and gives a frame with count 0,
    // which the download tests use as an empty tail.
    void Write(std::uint16_t wAddress, Bytes data) {
        SChannelFrame f;
        f.nCode = channel::kWriteMemory;
        // The count has to be taken before data is moved into the frame below.
        f.wCount = static_cast<std::uint16_t>(data.size());
        f.wAddress = wAddress;
        f.data = std::move(data);
        EXPECT_FALSE(Send(f).bAnswer);
    }

    // Sends a frame with nothing set but its code, as the two opening commands of a download need.
    void Control(std::uint8_t nCode) {
        SChannelFrame f;
        f.nCode = nCode;
        EXPECT_FALSE(Send(f).bAnswer);
    }

    InfoRecord ReadRecord() {
        SChannelFrame f;
        f.nCode = channel::kReadRecord;
        SChannelOutcome out = Send(f);
        EXPECT_TRUE(out.bAnswer);
        InfoRecord rec{};
        EXPECT_EQ(out.answer.size(), rec.size());
        // Copies no more than both sides hold. After a short answer the rest of the record stays
        // zero, and the size expectation has already failed.
        std::copy_n(out.answer.begin(), std::min(out.answer.size(), rec.size()), rec.begin());
        return rec;
    }

    // Sends the whole record, so tests read it first, change a few bytes and write it back;
    // whatever they leave alone returns as it was read.
    void WriteRecord(const InfoRecord& rec) {
        SChannelFrame f;
        f.nCode = channel::kWriteRecord;
        f.record.assign(rec.begin(), rec.end());
        EXPECT_FALSE(Send(f).bAnswer);
    }

    // A default request is the plain query. The result is empty either when the tester stays
    // silent or when its payload does not decode; the MAC beside the payload is checked here for
    // every caller.
    std::optional<SSearchReply> Search() {
        auto reply = m_pTester->OnSearch(SSearchRequest{});
        if (!reply) {
            return std::nullopt;
        }
        EXPECT_EQ(reply->mac, kOwnMac);
        return DecodeSearchReply(reply->payload);
    }

    // Parses the whole log collected since the test began, so events from earlier steps are
    // included. Every line must end in a newline, because the end found here is used unchecked to
    // step to the next line. A line that does not parse fails the test and is left out.
    std::vector<LogEntry> Log() {
        std::vector<LogEntry> entries;
        std::size_t nStart = 0;
        while (nStart < m_strLog.size()) {
            std::size_t nEnd = m_strLog.find('\n', nStart);
            auto entry = ParseLogLine(std::string_view(m_strLog).substr(nStart, nEnd - nStart));
            EXPECT_TRUE(entry) << m_strLog.substr(nStart, nEnd - nStart);
            if (entry) {
                entries.push_back(*entry);
            }
            nStart = nEnd + 1;
        }
        return entries;
    }

    // The order of these members matters: the tester works on m_Host and m_Log, and m_Log writes
    // to m_strLog. Members are destroyed in reverse, so each user goes before what it uses.
    CFakeHost m_Host;
    std::string m_strLog;
    CSimLog m_Log;
    std::unique_ptr<CSimTester> m_pTester;
};

// ---- discovery -----------------------------------------------------------------------------

TEST_F(TesterSim, QueryIsAnsweredWithTheTestersFields) {
    Make(Config());
    m_Host.m_Live = Ipv4{192, 168, 1, 177};  // the live address wins over the one at start
    auto reply = Search();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->ip, (Ipv4{192, 168, 1, 177}));
    EXPECT_EQ(reply->nStatus, 1);
    EXPECT_EQ(reply->mask, (Ipv4{255, 255, 255, 0}));
    EXPECT_EQ(reply->gateway, (Ipv4{192, 168, 1, 1}));
    EXPECT_EQ(reply->mac, kOwnMac);
    EXPECT_EQ(reply->strName, "Bench A");
    EXPECT_EQ(reply->strModel, "TVS-606 Long Model");
    EXPECT_EQ(reply->strSn, "SN12345");
}

TEST_F(TesterSim, ReplyLengthFollowsTheOption) {
    SSimTesterConfig config = Config();
    config.nReplyLength = 100;
    Make(config);
    // Calls the tester directly because Search gives back only the decoded fields and the size of
    // the payload would be lost.
    auto reply = m_pTester->OnSearch(SSearchRequest{});
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload.size(), 100u);
}

// One set-address request and the "result" text its "addr" event must carry in the log.
struct SSetAddressCase {
    const char* szName;
    Mac mac;
    Ipv4 ip;
    Ipv4 mask;
    const char* szResult;  // "" when the request is not for this tester
};

class SetAddress : public TesterSim, public testing::WithParamInterface<SSetAddressCase> {};

// Each case ends in one of three ways: a foreign MAC leaves no trace at all, a usable address is
// applied and saved, and an unusable one is logged as rejected. The follow-up search shows which
// address the tester really holds, since the request itself gets no reply.
TEST_P(SetAddress, MovesOnlyForItsMacAndAUsableAddress) {
    const auto& c = GetParam();
    Make(Config());
    SSearchRequest req;
    req.nType = search_request::kTypeSetAddress;
    req.mac = c.mac;
    req.ip = c.ip;
    req.mask = c.mask;
    req.gateway = {10, 1, 2, 254};
    EXPECT_FALSE(m_pTester->OnSearch(req));  // no reply to a set-address
    auto events = FindEvents(Log(), "addr");
    std::string strResult = c.szResult;
    if (strResult.empty()) {
        EXPECT_TRUE(events.empty());
        EXPECT_TRUE(m_Host.m_Changes.empty());
        EXPECT_EQ(Search()->ip, kOwnIp);
        return;
    }
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["result"], strResult);
    if (strResult == "ok") {
        ASSERT_EQ(m_Host.m_Changes.size(), 1u);
        EXPECT_EQ(m_Host.m_Changes[0].ip, c.ip);
        EXPECT_EQ(m_Host.m_Changes[0].nPrefix, *MaskPrefix(c.mask));
        EXPECT_EQ(m_Host.m_Changes[0].gateway, (Ipv4{10, 1, 2, 254}));
        auto reply = Search();
        EXPECT_EQ(reply->ip, c.ip);
        EXPECT_EQ(reply->mask, c.mask);
        EXPECT_EQ(reply->gateway, (Ipv4{10, 1, 2, 254}));
        // A move must also be saved.
        EXPECT_FALSE(m_Host.m_Saved.empty());
    } else {
        // A rejected address is turned down before the host is asked, unlike a failed change,
        // which the host does see.
        EXPECT_TRUE(m_Host.m_Changes.empty());
        EXPECT_EQ(Search()->ip, kOwnIp);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, SetAddress,
    testing::Values(
        SSetAddressCase{"OwnMac", kOwnMac, {10, 1, 2, 3}, {255, 255, 255, 0}, "ok"},
        SSetAddressCase{"OwnMacSlash16", kOwnMac, {172, 16, 0, 255}, {255, 255, 0, 0}, "ok"},
        SSetAddressCase{
            "OtherMac", {0x02, 0, 0, 0xAA, 0xBB, 0xCD}, {10, 1, 2, 3}, {255, 255, 255, 0}, ""},
        SSetAddressCase{"ZeroAddress", kOwnMac, {0, 0, 0, 0}, {255, 255, 255, 0}, "rejected"},
        SSetAddressCase{"Loopback", kOwnMac, {127, 0, 0, 5}, {255, 0, 0, 0}, "rejected"},
        SSetAddressCase{"Multicast", kOwnMac, {224, 0, 0, 252}, {255, 255, 255, 0}, "rejected"},
        SSetAddressCase{
            "SubnetBroadcast", kOwnMac, {10, 1, 2, 255}, {255, 255, 255, 0}, "rejected"},
        SSetAddressCase{"SubnetAddress", kOwnMac, {10, 1, 2, 0}, {255, 255, 255, 0}, "rejected"},
        SSetAddressCase{"HoleInMask", kOwnMac, {10, 1, 2, 3}, {255, 0, 255, 0}, "rejected"},
        SSetAddressCase{"ZeroMask", kOwnMac, {10, 1, 2, 3}, {0, 0, 0, 0}, "rejected"}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST_F(TesterSim, FailedAddressChangeKeepsTheOldAddress) {
    Make(Config());
    // The address below is usable, so the tester does ask the host. The result is then "failed"
    // with the host's own text, not "rejected".
    m_Host.m_bFailChange = true;
    SSearchRequest req;
    req.nType = search_request::kTypeSetAddress;
    req.mac = kOwnMac;
    req.ip = {10, 1, 2, 3};
    req.mask = {255, 255, 255, 0};
    m_pTester->OnSearch(req);
    auto events = FindEvents(Log(), "addr");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["result"], "failed");
    EXPECT_EQ(events[0]["detail"], "refused by the fake");
    auto reply = Search();
    EXPECT_EQ(reply->ip, kOwnIp);
    // The request carried no gateway of its own, so finding the old one shows that the tester did
    // not take over the other settings ahead of the host's answer.
    EXPECT_EQ(reply->gateway, (Ipv4{192, 168, 1, 1}));
}

TEST_F(TesterSim, OtherRequestTypesGetNoReply) {
    Make(Config());
    // The MAC and the address would be good enough for a move, so the type alone is the reason
    // nothing happens.
    for (std::uint8_t nType : {1, 2, 4, 255}) {
        SSearchRequest req;
        req.nType = nType;
        req.mac = kOwnMac;
        req.ip = {10, 1, 2, 3};
        req.mask = {255, 255, 255, 0};
        EXPECT_FALSE(m_pTester->OnSearch(req)) << int(nType);
    }
    EXPECT_TRUE(m_Host.m_Changes.empty());
}

TEST_F(TesterSim, SearchLogCarriesTheRequestBytes) {
    SSearchRequest req;
    req.nType = 0;
    req.nMode = 7;
    req.mac = kOwnMac;
    Bytes payload = EncodeSearchRequest(req);
    // LogSearch works on the raw payload and needs no tester, so Make is not called. A full
    // payload gives a "search" event and true; the same payload cut to 20 bytes gives a "bad"
    // event with that length and false.
    EXPECT_TRUE(LogSearch(m_Log, payload, "192.168.1.10:3915", "224.0.0.252"));
    EXPECT_FALSE(LogSearch(m_Log, ByteSpan(payload).first(20), "192.168.1.10:3915", "224.0.0.252"));
    auto entries = Log();
    auto searches = FindEvents(entries, "search");
    ASSERT_EQ(searches.size(), 1u);
    EXPECT_EQ(searches[0]["bytes"], ToHex(payload));
    EXPECT_EQ(searches[0]["mode"], "7");
    EXPECT_EQ(searches[0]["mac"], "02:00:00:aa:bb:cc");
    EXPECT_EQ(FindEvents(entries, "bad", {{"what", "search"}, {"len", "20"}}).size(), 1u);
}

// ---- status words and memory ---------------------------------------------------------------

TEST_F(TesterSim, ApplicationWordIsNonZeroUnlessSilent) {
    Make(Config());
    EXPECT_EQ(ReadWord(128), status_word::kApplicationRunning);
    // Word 1029 stays 0 while no downloaded program runs, even though the application word is set.
    EXPECT_EQ(ReadWord(1029), 0);
    SSimTesterConfig silent = Config();
    silent.bSilentApp = true;
    Make(silent);
    EXPECT_EQ(ReadWord(128), 0);
}

TEST_F(TesterSim, MemoryReadsBackWhatWasWrittenAroundTheStatusWord) {
    Make(Config());
    // Fills words 126 to 128 with 1122, 3344 and 5566. The read below returns the first two as
    // written, but 0001 in place of 5566.
    Write(126, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66});
    SChannelFrame f;
    f.nCode = channel::kReadMemory;
    f.wCount = 6;
    f.wAddress = 126;
    // Word 128 is a register: it reads the status whatever was written there.
    EXPECT_EQ(ToHex(Send(f).answer), "112233440001");
    f.wCount = 5;
    // The five bytes are 3344 for word 127, 0001 for word 128 and the high byte 00 of word 129.
    f.wAddress = 127;  // odd byte count ends inside word 129
    EXPECT_EQ(ToHex(Send(f).answer), "3344000100");
    f.wCount = 4;
    // Only the first two bytes lie inside the word space. The read must not wrap round to word 0.
    f.wAddress = 65535;  // runs off the end of the word space: zeros
    Write(65535, {0xAB, 0xCD});
    EXPECT_EQ(ToHex(Send(f).answer), "abcd0000");
}

TEST_F(TesterSim, ReadAboveAFrameIsNotAnswered) {
    Make(Config());
    SChannelFrame f;
    f.nCode = channel::kReadMemory;
    // 400 bytes is the most one read may ask for. One byte more marks the frame as invalid, which
    // bValid tells apart from a valid frame that simply has no answer, such as a write.
    f.wCount = 401;
    SChannelOutcome out = Send(f);
    EXPECT_FALSE(out.bAnswer);
    EXPECT_FALSE(out.bValid);
    f.wCount = 400;
    EXPECT_EQ(Send(f).answer.size(), 400u);
}

// ---- program download ----------------------------------------------------------------------

enum class EStep { kColon, kZero, kBlock128, kTail, kEmptyTail, kStart, kWrongStart, kOther };

struct SDownloadCase {
    const char* szName;
    std::vector<EStep> steps;
    // Whether the program must be running once all steps are sent.
    bool bRuns;
};

class Download : public TesterSim, public testing::WithParamInterface<SDownloadCase> {};

TEST_P(Download, ProgramRunsOnlyAfterTheWholeSequence) {
    SSimTesterConfig config = Config();
    // Without a program a silent tester reads 0 in word 128. Otherwise the word would be set from
    // the start and say nothing about the download.
    config.bSilentApp = true;
    Make(config);
    for (EStep step : GetParam().steps) {
        switch (step) {
            case EStep::kColon:
                Control(channel::kCommandColon);
                break;
            case EStep::kZero:
                Control(channel::kCommandZero);
                break;
            case EStep::kBlock128:
                Write(128, {0x01, 0x02});
                break;
            case EStep::kTail:
                // The tail is the write to word 8192. kStart then puts 0x2000, which is the same
                // number, into word 127, and kWrongStart puts 8193 there.
                Write(8192, {0x03});
                break;
            case EStep::kEmptyTail:
                Write(8192, {});
                break;
            case EStep::kStart:
                Write(127, {0x20, 0x00});
                break;
            case EStep::kWrongStart:
                Write(127, {0x20, 0x01});
                break;
            case EStep::kOther:
                Write(300, {0x09});
                break;
        }
    }
    EXPECT_EQ(m_pTester->ProgramLoaded(), GetParam().bRuns);
    // No delay is configured, so the program is expected to show on the very next read.
    EXPECT_EQ(ReadWord(1029), GetParam().bRuns ? 143 : 0);
    EXPECT_EQ(ReadWord(128) != 0, GetParam().bRuns);
}

using S = EStep;
// The needed frames are colon, zero, tail and start, in that order. Blocks to word 128 may be
// missing or repeated, and writes elsewhere may come between. In ZeroBeforeColon the zero does not
// count because no colon came first, so the sequence is never complete.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Download,
    testing::Values(
        SDownloadCase{
            "Full", {S::kColon, S::kZero, S::kBlock128, S::kBlock128, S::kTail, S::kStart}, true},
        SDownloadCase{"NoSeparatorBlocks", {S::kColon, S::kZero, S::kTail, S::kStart}, true},
        SDownloadCase{"EmptyTail", {S::kColon, S::kZero, S::kEmptyTail, S::kStart}, true},
        SDownloadCase{
            "OtherWritesBetween", {S::kColon, S::kZero, S::kOther, S::kTail, S::kStart}, true},
        SDownloadCase{"NoColon", {S::kZero, S::kBlock128, S::kTail, S::kStart}, false},
        SDownloadCase{"ZeroBeforeColon", {S::kZero, S::kColon, S::kTail, S::kStart}, false},
        SDownloadCase{"NoTail", {S::kColon, S::kZero, S::kBlock128, S::kStart}, false},
        SDownloadCase{"WrongStartValue", {S::kColon, S::kZero, S::kTail, S::kWrongStart}, false},
        SDownloadCase{"NoStart", {S::kColon, S::kZero, S::kBlock128, S::kTail}, false},
        SDownloadCase{"StartAlone", {S::kStart}, false}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST_F(TesterSim, ProgramRunsAfterItsDelay) {
    SSimTesterConfig config = Config();
    config.bSilentApp = true;
    config.nProgramDelayMs = 700;
    Make(config);
    Control(channel::kCommandColon);
    Control(channel::kCommandZero);
    Write(8192, {});
    Write(127, {0x20, 0x00});
    // Loaded and running are two states: the sequence is complete at once, but the status words
    // change only when the delay is over.
    EXPECT_TRUE(m_pTester->ProgramLoaded());
    // At 699 ms both words still read 0. One millisecond more makes exactly 700, which is already
    // enough.
    m_Host.m_nNow += 699;
    EXPECT_EQ(ReadWord(1029), 0);
    EXPECT_EQ(ReadWord(128), 0);
    m_Host.m_nNow += 1;
    EXPECT_EQ(ReadWord(1029), 143);
    EXPECT_EQ(ReadWord(128), status_word::kApplicationRunning);
}

TEST_F(TesterSim, DownloadIsLoggedFrameByFrame) {
    Make(Config());
    Control(channel::kCommandColon);
    Control(channel::kCommandZero);
    Write(128, {0xDE, 0xAD});
    Write(8192, {0x03});
    Write(127, {0x20, 0x00});
    auto entries = Log();
    auto cmds = FindEvents(entries, "cmd");
    ASSERT_EQ(cmds.size(), 5u);
    EXPECT_EQ(cmds[0]["code"], "0x3a");
    EXPECT_EQ(cmds[1]["code"], "0x30");
    EXPECT_EQ(cmds[2]["addr"], "128");
    EXPECT_EQ(cmds[2]["data"], "dead");
    // These 14 digits are 7 bytes: code 61, count 0002, word address 0080 (128) and the data dead.
    EXPECT_EQ(cmds[2]["bytes"].substr(0, 14), "6100020080dead");
    // The frame has its full 407 bytes although only two carry data, and the log shows all of it,
    // two hex digits to a byte.
    EXPECT_EQ(cmds[2]["bytes"].size(), 407u * 2);
    EXPECT_EQ(cmds[4]["addr"], "127");
    auto program = FindEvents(entries, "program", {{"state", "loaded"}});
    ASSERT_EQ(program.size(), 1u);
    EXPECT_EQ(program[0]["blocks128"], "1");
    // Two bytes to word 128 plus one to word 8192. The two bytes of the start write are not
    // counted.
    EXPECT_EQ(program[0]["bytes"], "3");
}

// ---- information record --------------------------------------------------------------------

TEST_F(TesterSim, RecordCarriesTheLiveSettings) {
    Make(Config());
    InfoRecord rec = ReadRecord();
    SRecordFields fields = DecodeRecordFields(rec);
    EXPECT_EQ(fields.ip, kOwnIp);
    EXPECT_EQ(fields.mask, (Ipv4{255, 255, 255, 0}));
    EXPECT_EQ(fields.gateway, (Ipv4{192, 168, 1, 1}));
    EXPECT_EQ(fields.mac, kOwnMac);
    EXPECT_EQ(fields.strName, "Bench A");
    EXPECT_EQ(fields.strModel, "TVS-606 Lo");  // ten bytes in the record
    EXPECT_EQ(fields.strSn, "SN12345");
    EXPECT_EQ(fields.nOnlinePort, 6802);
    EXPECT_EQ(fields.nMulticastPort, 5100);
    // A record that is read must not carry the change flag, or writing it back unaltered would ask
    // for a move.
    EXPECT_EQ(fields.nIpChange, 0);
    EXPECT_EQ(rec[record::kStructure1], 0x38);
    EXPECT_EQ(rec[record::kStructure2], 0x50);
    EXPECT_EQ(rec[record::kStructure3], 0x18);
}

TEST_F(TesterSim, WrittenNameBecomesTheNameInReplies) {
    Make(Config());
    InfoRecord rec = ReadRecord();
    // The name arrives over the channel and is then expected in search replies, so both sides have
    // to share one state.
    PutText(rec, record::kName, record::kNameWidth, "Renamed", 0);
    // The model comes back as the PC read it (ten bytes, spaces dropped): not a change.
    PutText(rec, record::kModel, record::kModelWidth, "TVS-606 Lo", 0);
    rec[record::kIpChange] = 0;
    PutIpv4(rec, record::kIp, {10, 9, 9, 9});  // ignored without the flag
    WriteRecord(rec);
    auto reply = Search();
    EXPECT_EQ(reply->strName, "Renamed");
    EXPECT_EQ(reply->strModel, "TVS-606 Long Model");
    EXPECT_EQ(reply->ip, kOwnIp);
    EXPECT_TRUE(m_Host.m_Changes.empty());
    InfoRecord back = ReadRecord();
    // Bytes the PC wrote read back as written; the network fields stay live.
    EXPECT_EQ(GetText(back, record::kName, record::kNameWidth), "Renamed");
    // "Renamed" fills offsets 0 to 6, so offset 7 is the first padding byte and must still be the
    // 0 passed to PutText.
    EXPECT_EQ(back[record::kName + 7], 0);
    EXPECT_EQ(GetIpv4(back, record::kIp), kOwnIp);
    ASSERT_FALSE(m_Host.m_Saved.empty());
    // What is saved is the record as it reads back, with the live address and not the ignored
    // 10.9.9.9.
    EXPECT_EQ(m_Host.m_Saved.back(), back);
}

TEST_F(TesterSim, IpChangeFlagMovesTheTesterOnce) {
    Make(Config());
    InfoRecord rec = ReadRecord();
    PutIpv4(rec, record::kIp, {192, 168, 7, 20});
    PutIpv4(rec, record::kMask, {255, 255, 0, 0});
    PutIpv4(rec, record::kGateway, {192, 168, 0, 1});
    rec[record::kIpChange] = 1;
    WriteRecord(rec);
    ASSERT_EQ(m_Host.m_Changes.size(), 1u);
    EXPECT_EQ(m_Host.m_Changes[0].ip, (Ipv4{192, 168, 7, 20}));
    EXPECT_EQ(m_Host.m_Changes[0].nPrefix, 16);
    EXPECT_EQ(m_Host.m_Changes[0].gateway, (Ipv4{192, 168, 0, 1}));
    InfoRecord back = ReadRecord();
    // The flag is cleared once the move is done, so a PC that reads the record and writes it back
    // does not trigger a second move.
    EXPECT_EQ(back[record::kIpChange], 0);
    EXPECT_EQ(GetIpv4(back, record::kIp), (Ipv4{192, 168, 7, 20}));
    EXPECT_EQ(Search()->mask, (Ipv4{255, 255, 0, 0}));
    // The "via" field tells a move through the record from one through a set-address search.
    auto addr = FindEvents(Log(), "addr", {{"via", "record"}, {"result", "ok"}});
    EXPECT_EQ(addr.size(), 1u);
}

TEST_F(TesterSim, IpChangeFlagWithAnUnusableAddressIsRefused) {
    Make(Config());
    InfoRecord rec = ReadRecord();
    PutIpv4(rec, record::kIp, {0, 0, 0, 0});
    rec[record::kIpChange] = 1;
    WriteRecord(rec);
    EXPECT_TRUE(m_Host.m_Changes.empty());
    EXPECT_EQ(Search()->ip, kOwnIp);
    EXPECT_EQ(FindEvents(Log(), "addr", {{"result", "rejected"}}).size(), 1u);
}

TEST_F(TesterSim, StoredRecordGivesTheTextsUnlessOptionsDo) {
    InfoRecord stored{};
    SRecordFields fields;
    fields.strName = "Stored";
    fields.strModel = "OLDMODEL";
    fields.strSn = "S-1";
    // Encoding into a zeroed record touches only the known fields, so the byte set below is the
    // test's own mark.
    EncodeRecordFields(fields, stored);
    stored[200] = 0x77;  // a reserved byte survives
    SSimTesterConfig config = Config();
    config.storedRecord = stored;
    // Only the serial number counts as given, so it keeps the configured text while name and model
    // come from the stored record.
    config.bSnGiven = true;
    Make(config);
    auto reply = Search();
    EXPECT_EQ(reply->strName, "Stored");
    EXPECT_EQ(reply->strModel, "OLDMODEL");
    EXPECT_EQ(reply->strSn, "SN12345");
    EXPECT_EQ(ReadRecord()[200], 0x77);
}

TEST_F(TesterSim, WriteRecordLogShowsTheFrame) {
    Make(Config());
    InfoRecord rec = ReadRecord();
    rec[record::kIpChange] = 0;
    WriteRecord(rec);
    auto cmds = FindEvents(Log(), "cmd", {{"code", "0x34"}});
    ASSERT_EQ(cmds.size(), 1u);
    // One byte of code and the 256 bytes of the record, with nothing after them.
    EXPECT_EQ(cmds[0]["len"], "257");
    EXPECT_EQ(cmds[0]["bytes"], "34" + ToHex(rec));
    EXPECT_EQ(cmds[0]["flag"], "0");
    EXPECT_EQ(cmds[0]["name"], "Bench A");
    auto reads = FindEvents(Log(), "cmd", {{"code", "0x35"}});
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0]["bytes"], "35cccc");
    // The 256 bytes of the record as hex digits.
    EXPECT_EQ(reads[0]["answer"].size(), 512u);
}

// ---- fault modes ---------------------------------------------------------------------------

struct SFaultCase {
    const char* szName;
    unsigned nFaults;
    std::size_t nSent;  // of a 10-byte answer
    bool bPrefixKept;   // the bytes sent start like the true answer
    bool bReset;
};

class Faults : public testing::TestWithParam<SFaultCase> {};

TEST_P(Faults, ChangeAnAnswerAsDocumented) {
    const auto& c = GetParam();
    SChannelOutcome outcome;
    outcome.bAnswer = true;
    // Ten different values, so bytes that were changed or moved show up in the comparison below.
    outcome.answer = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    SFaultedAnswer out = ApplyFaults(c.nFaults, outcome, 3);
    EXPECT_EQ(out.bytes.size(), c.nSent);
    EXPECT_EQ(out.bReset, c.bReset);
    // The answer can come out shorter or longer than it was, so only the length both share is
    // compared.
    std::size_t nCommon = std::min(out.bytes.size(), outcome.answer.size());
    bool bPrefix =
        std::equal(out.bytes.begin(), out.bytes.begin() + nCommon, outcome.answer.begin());
    // With nothing sent there is no prefix to judge.
    if (nCommon > 0) {
        EXPECT_EQ(bPrefix, c.bPrefixKept);
    }
}

// Short and Reset each send half, and combined they halve twice, rounding down: 10 to 5 to 2. Long
// sends twice the length but starts with the true answer, while Garbage keeps the length and
// changes the bytes. Only the settings with kFaultReset end in a reset.
INSTANTIATE_TEST_SUITE_P(
    Modes, Faults,
    testing::Values(SFaultCase{"None", kFaultNone, 10, true, false},
                    SFaultCase{"FloodLeavesTheChannelAlone", kFaultFlood, 10, true, false},
                    SFaultCase{"NeverAnswer", kFaultNeverAnswer, 0, true, false},
                    SFaultCase{"Short", kFaultShort, 5, true, false},
                    SFaultCase{"Garbage", kFaultGarbage, 10, false, false},
                    SFaultCase{"Long", kFaultLong, 20, true, false},
                    SFaultCase{"Reset", kFaultReset, 5, true, true},
                    SFaultCase{"ShortThenReset", kFaultShort | kFaultReset, 2, true, true}),
    [](const auto& info) { return std::string(info.param.szName); });

TEST(TesterSimFaults, FramesWithoutAnswerOnlyReset) {
    SChannelOutcome outcome;  // a write: nothing to answer
    // These faults act on an answer, so they must neither invent one for a frame that has none nor
    // break the connection.
    for (unsigned nFaults : {kFaultShort, kFaultGarbage, kFaultLong, kFaultNeverAnswer}) {
        SFaultedAnswer out = ApplyFaults(nFaults, outcome, 0);
        EXPECT_TRUE(out.bytes.empty());
        EXPECT_FALSE(out.bReset);
    }
    // A reset does not depend on there being an answer.
    EXPECT_TRUE(ApplyFaults(kFaultReset, outcome, 0).bReset);
}

TEST(TesterSimFaults, GarbageDiffersFromFrameToFrame) {
    SChannelOutcome outcome;
    outcome.bAnswer = true;
    outcome.answer.assign(256, 0);
    // The calls differ only in the last argument, so that number has to influence the garbage.
    EXPECT_NE(ApplyFaults(kFaultGarbage, outcome, 1).bytes,
              ApplyFaults(kFaultGarbage, outcome, 2).bytes);
}

TEST(TesterSimFaults, ShortStatusWordReadsZero) {
    // A tester cut to one byte of the status word must not look alive: the high byte is 0.
    SChannelOutcome outcome;
    outcome.bAnswer = true;
    // The word goes out high byte first, as 00 01. Half of it is the single byte 00.
    outcome.answer = {status_word::kApplicationRunning >> 8,
                      status_word::kApplicationRunning & 0xFF};
    Bytes sent = ApplyFaults(kFaultShort, outcome, 0).bytes;
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], 0);
}

// ---- crowd ---------------------------------------------------------------------------------

class Crowd : public testing::Test {
protected:
    Crowd() : m_Log([this](std::string_view line) { m_strLog += line; }, [] { return 0; }) {}
    CSimCrowd Make(int nCount) {
        SSimCrowdConfig config;
        config.nCount = nCount;
        config.firstMac = {0x02, 0x11, 0x22, 0x33, 0x00, 0xFF};
        config.firstIp = {192, 168, 1, 254};
        config.base.mask = {255, 255, 0, 0};
        config.base.strName = "A name of exactly thirty-two ch.";
        config.base.strModel = "TVS";
        config.base.strSn = "SN";
        return CSimCrowd(config, m_Log);
    }
    std::string m_strLog;
    CSimLog m_Log;
};

TEST_F(Crowd, EveryMemberAnswersWithItsOwnMacAddressAndName) {
    // More than 256 members, so one byte alone cannot number them all.
    CSimCrowd crowd = Make(300);
    auto replies = crowd.OnSearch(SSearchRequest{});
    ASSERT_EQ(replies.size(), 300u);
    // A set drops duplicates, so a size of 300 at the end proves that no two members share a
    // value.
    std::set<Mac> macs;
    std::set<Ipv4> ips;
    std::set<std::string> names;
    std::set<std::string> sns;
    for (const auto& r : replies) {
        auto reply = DecodeSearchReply(r.payload);
        ASSERT_TRUE(reply);
        // The address fields inside the payload must agree with those given beside it.
        EXPECT_EQ(reply->mac, r.mac);
        EXPECT_EQ(reply->ip, r.ip);
        EXPECT_LE(reply->strName.size(), 32u);
        macs.insert(r.mac);
        ips.insert(r.ip);
        names.insert(reply->strName);
        sns.insert(reply->strSn);
    }
    EXPECT_EQ(macs.size(), 300u);
    EXPECT_EQ(ips.size(), 300u);
    EXPECT_EQ(names.size(), 300u);
    EXPECT_EQ(sns.size(), 300u);
    // Counting carries across bytes: ...:00:ff + 1 = ...:01:00, .1.254 + 2 = .2.0
    EXPECT_EQ(replies[1].mac, (Mac{0x02, 0x11, 0x22, 0x33, 0x01, 0x00}));
    EXPECT_EQ(replies[2].ip, (Ipv4{192, 168, 2, 0}));
}

TEST_F(Crowd, SetAddressMovesOnlyTheMemberWithThatMac) {
    CSimCrowd crowd = Make(3);
    // A copy of the middle member's MAC, so that a wrong match on either side would show in the
    // checks on members 0 and 2.
    Mac target = crowd.Members()[1].mac;
    SSearchRequest req;
    req.nType = search_request::kTypeSetAddress;
    req.mac = target;
    req.ip = {10, 0, 0, 7};
    req.mask = {255, 255, 255, 0};
    EXPECT_TRUE(crowd.OnSearch(req).empty());
    EXPECT_EQ(crowd.Members()[1].ip, (Ipv4{10, 0, 0, 7}));
    EXPECT_EQ(crowd.Members()[0].ip, (Ipv4{192, 168, 1, 254}));
    EXPECT_EQ(crowd.Members()[2].ip, (Ipv4{192, 168, 2, 0}));
    req.ip = {10, 0, 0, 255};  // broadcast of the /24: refused
    crowd.OnSearch(req);
    // The refused request leaves the address from the first move, not the one the member started
    // with.
    EXPECT_EQ(crowd.Members()[1].ip, (Ipv4{10, 0, 0, 7}));
}

// ---- log text ------------------------------------------------------------------------------

TEST(TesterSimLog, EscapedTextsReadBackUnchanged) {
    // Each text is logged and parsed back. The length 6 for Controls counts a, tab, b, newline, c
    // and the byte 01.
    struct {
        const char* szName;
        std::string text;
    } cases[] = {
        {"Plain", "Bench A"},
        {"Quotes", "say \"hi\" \\ there"},
        {"Controls", std::string("a\tb\nc\x01", 6)},
        {"Chinese", "测试仪"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szName);
        std::string strLine;
        // The sink overwrites strLine, so an event has to arrive as one complete line in a single
        // call, and it must do so by the end of the statement below.
        CSimLog log([&](std::string_view line) { strLine = line; }, [] { return 42; });
        log.Event("x").Str("name", c.text).Int("n", -5).Bool("b", true);
        auto entry = ParseLogLine(strLine);
        ASSERT_TRUE(entry) << strLine;
        EXPECT_EQ((*entry)["name"], c.text);
        EXPECT_EQ((*entry)["t"], "42");
        // The parser hands back every value as text, numbers and booleans included.
        EXPECT_EQ((*entry)["n"], "-5");
        EXPECT_EQ((*entry)["b"], "true");
        EXPECT_EQ(strLine.back(), '\n');
        // The newline inside the Controls text has to be escaped, or a reader that splits the log
        // at newlines would see two broken lines.
        EXPECT_EQ(strLine.find('\n'), strLine.size() - 1);  // one line, always
    }
}

TEST(TesterSimLog, StrayBytesAreEscapedNotPassedThrough) {
    // The literal is split after \xff because a hex escape takes in all hex digits that follow,
    // and A is one. The bytes e6 b5 begin a three-byte UTF-8 character whose last byte is missing,
    // so each is escaped on its own, as is the stray ff, while the A between them passes through.
    EXPECT_EQ(JsonEscape(std::string("\xff"
                                     "A\xe6\xb5",
                                     4)),
              "\\u00ffA\\u00e6\\u00b5");
}

}  // namespace
