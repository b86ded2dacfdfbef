/*
 * Plays one tester, or a crowd of them, turning search requests and channel frames into reply
 * bytes. CSimTester holds m_Identity for the live addresses, MAC and texts, and m_Record for the
 * stored record bytes; CurrentRecord lays the first over the second whenever the record is read or
 * saved. Memory writes also drive a download stage, opened by a colon command and then a zero
 * command, and closed by the start word. CSimCrowd answers searches for many identities without
 * asking the host to change anything. ApplyFaults then alters a finished answer according to the
 * fault bits.
 */
#include "SimTester.h"

#include <algorithm>
#include <cstdio>

#include "SimOptions.h"

namespace tsim {

namespace {

constexpr std::size_t kMemoryBytes = 65536 * 2;  // the whole 16-bit word address space
constexpr std::size_t kLoggedBytesMax = 1024;    // longer datagrams are logged cut

// A text as it reads back from a field of nWidth.
std::string Fitted(const std::string& text, std::size_t nWidth) {
    std::vector<std::uint8_t> field(nWidth, 0);
    // PutText cuts at nWidth and GetText drops trailing spaces, so with a width of 4 "ABCDEF"
    // becomes "ABCD" and "AB  " becomes "AB". CurrentRecord and AdoptTexts compare against this
    // form, because a field can't show more than that.
    PutText(field, 0, nWidth, text, ' ');
    return GetText(field, 0, nWidth);
}

// Used when there is no stored record. Addresses and MAC are left out because CurrentRecord writes
// them from m_Identity, and the constructor fills in the three identity texts.
SRecordFields DefaultRecordFields() {
    SRecordFields fields;
    fields.nVersionMajor = 1;
    fields.nVersionMinor = 5;
    fields.nOnlinePort = kChannelPort;
    fields.nMulticastPort = kSearchPort;
    fields.nConnectionWay = 0;
    fields.factory = {2023, 6, 15, 4};
    fields.maintenance = {2024, 3, 1, 5};
    fields.strRights = "FULL";
    return fields;
}

// Treats the MAC as one 48-bit big-endian number so that a carry crosses byte borders:
// 02:00:00:00:00:ff plus 1 gives 02:00:00:00:01:00. Going past the last MAC wraps to zero, since
// just six bytes are written back.
Mac OffsetMac(const Mac& mac, std::uint64_t nOffset) {
    std::uint64_t nValue = 0;
    for (std::uint8_t b : mac) {
        nValue = (nValue << 8) | b;
    }
    nValue += nOffset;
    Mac out{};
    for (int i = 5; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(nValue & 0xFF);
        nValue >>= 8;
    }
    return out;
}

Ipv4 OffsetIp(const Ipv4& ip, std::uint32_t nOffset) {
    std::uint32_t nValue = (std::uint32_t{ip[0]} << 24) | (std::uint32_t{ip[1]} << 16) |
                           (std::uint32_t{ip[2]} << 8) | ip[3];
    nValue += nOffset;
    return {static_cast<std::uint8_t>(nValue >> 24), static_cast<std::uint8_t>(nValue >> 16),
            static_cast<std::uint8_t>(nValue >> 8), static_cast<std::uint8_t>(nValue)};
}

std::string NumberedText(const std::string& base, std::size_t nWidth, const char* szFormat,
                         int nNumber) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, szFormat, nNumber);
    std::string strSuffix = suffix;
    // The base text gives way to the number, which is what tells crowd members apart. With width
    // 8, base "TESTER" and suffix "0012", four characters are kept and the result is "TEST0012". A
    // suffix wider than the field leaves nothing of the base and is returned whole.
    std::size_t nKeep = nWidth > strSuffix.size() ? nWidth - strSuffix.size() : 0;
    return base.substr(0, std::min(base.size(), nKeep)) + strSuffix;
}

}  // namespace

SSearchReply ReplyOf(const SSimIdentity& id) {
    SSearchReply reply;
    reply.ip = id.ip;
    reply.nStatus = id.nStatus;
    reply.mask = id.mask;
    reply.gateway = id.gateway;
    reply.mac = id.mac;
    reply.strSn = id.strSn;
    reply.strModel = id.strModel;
    reply.strName = id.strName;
    return reply;
}

// Both the tester and the crowd ask this before an address is taken. The checks run in order, so
// the subnet test can count on a contiguous mask, and the returned text goes into the log as the
// detail.
std::optional<std::string> AddressProblem(const Ipv4& ip, const Ipv4& mask) {
    if (!IsUsableHostAddress(ip)) {
        return "address " + FormatIpv4(ip) + " is not a usable host address";
    }
    auto nPrefix = MaskPrefix(mask);
    if (!nPrefix || *nPrefix == 0) {
        return "mask " + FormatIpv4(mask) + " is not a contiguous non-zero mask";
    }
    if (*nPrefix <= 30) {
        // The subnet's own address and its broadcast address are nobody's host address.
        Ipv4 host{};
        bool bAllZero = true;
        bool bAllOne = true;
        for (std::size_t i = 0; i < 4; ++i) {
            host[i] = static_cast<std::uint8_t>(ip[i] & ~mask[i]);
            bAllZero = bAllZero && host[i] == 0;
            // The cast matters: ~ promotes to int, so the inverse of 0 is -1 and would not equal
            // the byte 255 without it.
            bAllOne = bAllOne && host[i] == static_cast<std::uint8_t>(~mask[i]);
        }
        if (bAllZero || bAllOne) {
            return "address " + FormatIpv4(ip) + " is the network or broadcast address of /" +
                   std::to_string(*nPrefix);
        }
    }
    return std::nullopt;
}

std::optional<SSearchRequest> LogSearch(CSimLog& log, ByteSpan payload, const std::string& strFrom,
                                        const std::string& strTo) {
    // Just the logged hex is cut; decoding gets the whole payload and "len" reports its full size.
    ByteSpan logged = payload.first(std::min(payload.size(), kLoggedBytesMax));
    auto req = DecodeSearchRequest(payload);
    if (!req) {
        log.Event("bad")
            .Str("what", "search")
            .Str("src", strFrom)
            .Str("dst", strTo)
            .Int("len", static_cast<std::int64_t>(payload.size()))
            .Hex("bytes", logged);
        return std::nullopt;
    }
    log.Event("search")
        .Int("type", req->nType)
        .Str("src", strFrom)
        .Str("dst", strTo)
        .Ip("ip", req->ip)
        .Ip("mask", req->mask)
        .Ip("gw", req->gateway)
        .MacAddr("mac", req->mac)
        .Int("mode", req->nMode)
        .Int("len", static_cast<std::int64_t>(payload.size()))
        .Hex("bytes", logged);
    return req;
}

// ---- CSimTester ----------------------------------------------------------------------------

CSimTester::CSimTester(SSimTesterConfig config, ISimHost& host, CSimLog& log)
    : m_Config(std::move(config)),
      m_Identity(m_Config.identity),
      m_Host(host),
      m_Log(log),
      m_Memory(kMemoryBytes, 0) {
    // m_Identity was copied from m_Config in the initializer list, which works because m_Config is
    // declared first in the class. From here each text comes from the stored record unless its
    // option was given, and without a stored record the texts flow the other way, into a fresh
    // record.
    if (m_Config.storedRecord) {
        m_Record = *m_Config.storedRecord;
        SRecordFields stored = DecodeRecordFields(m_Record);
        if (!m_Config.bNameGiven) {
            m_Identity.strName = stored.strName;
        }
        if (!m_Config.bModelGiven) {
            m_Identity.strModel = stored.strModel;
        }
        if (!m_Config.bSnGiven) {
            // The record's serial field and the search reply's have separate widths, so the text
            // is cut to what a reply can show.
            m_Identity.strSn = stored.strSn.substr(0, search_reply::kSnWidth);
        }
    } else {
        SRecordFields fields = DefaultRecordFields();
        fields.strName = m_Identity.strName;
        fields.strModel = m_Identity.strModel;
        fields.strSn = m_Identity.strSn;
        EncodeRecordFields(fields, m_Record);
    }
    // A stored record may still hold a set change flag. Clearing it means the next read doesn't
    // report an address change that nobody has asked for in this run.
    m_Record[record::kIpChange] = 0;
}

// When the interface has no address, the last known one stays in the identity, so replies go on
// carrying it.
void CSimTester::RefreshAddress() {
    if (auto ip = m_Host.LiveAddress()) {
        m_Identity.ip = *ip;
    }
}

const SSimIdentity& CSimTester::Identity() {
    RefreshAddress();
    return m_Identity;
}

// Works on a copy, so m_Record keeps the bytes as they were stored while readers and the record
// file get the current settings laid over them. The change flag, dates, ports and rights come
// straight from m_Record.
InfoRecord CSimTester::CurrentRecord() {
    RefreshAddress();
    InfoRecord rec = m_Record;
    PutIpv4(rec, record::kIp, m_Identity.ip);
    PutIpv4(rec, record::kMask, m_Identity.mask);
    PutIpv4(rec, record::kGateway, m_Identity.gateway);
    std::copy(m_Identity.mac.begin(), m_Identity.mac.end(), rec.begin() + record::kMac);
    // Texts are rewritten only where they disagree, so bytes written by the PC read back as sent.
    auto keep = [&rec](std::size_t nOffset, std::size_t nWidth, const std::string& text) {
        // Rewriting a field that already reads the same would replace the PC's padding, for
        // example zeros after the name, with spaces.
        if (GetText(rec, nOffset, nWidth) != Fitted(text, nWidth)) {
            PutText(rec, nOffset, nWidth, text, ' ');
        }
    };
    keep(record::kName, record::kNameWidth, m_Identity.strName);
    keep(record::kModel, record::kModelWidth, m_Identity.strModel);
    keep(record::kSn, record::kSnWidth, m_Identity.strSn);
    return rec;
}

std::optional<SSimReply> CSimTester::OnSearch(const SSearchRequest& req) {
    RefreshAddress();
    if (req.nType == search_request::kTypeQuery) {
        return SSimReply{m_Identity.mac, m_Identity.ip,
                         EncodeSearchReply(ReplyOf(m_Identity), m_Config.nReplyLength)};
    }
    // A set-address request gets no reply, whether it succeeds or not; the outcome shows in the
    // log and in the next query. A request for another MAC is ignored here.
    if (req.nType == search_request::kTypeSetAddress && req.mac == m_Identity.mac) {
        TakeAddress(req.ip, req.mask, req.gateway, "search");
    }
    return std::nullopt;
}

bool CSimTester::TakeAddress(const Ipv4& ip, const Ipv4& mask, const Ipv4& gateway,
                             const char* szVia) {
    auto problem = AddressProblem(ip, mask);
    std::string strDetail;
    // The order of the && matters: the host is asked just when AddressProblem found nothing, and
    // that check has already refused masks for which MaskPrefix has no value.
    bool bOk = !problem && m_Host.ChangeAddress(ip, *MaskPrefix(mask), gateway, strDetail);
    m_Log.Event("addr")
        .Str("via", szVia)
        .Ip("ip", ip)
        .Ip("mask", mask)
        .Ip("gw", gateway)
        .Str("result", problem ? "rejected"
                       : bOk   ? "ok"
                               : "failed")
        .Str("detail", problem ? *problem : strDetail);
    // The identity moves after the host has succeeded, so a rejected or failed change leaves
    // replies and record as they were. RefreshAddress then lets the interface's real address
    // override the requested one before the record is saved.
    if (bOk) {
        m_Identity.ip = ip;
        m_Identity.mask = mask;
        m_Identity.gateway = gateway;
        RefreshAddress();
        SaveRecord();
    }
    return bOk;
}

void CSimTester::SaveRecord() {
    std::string strDetail;
    // A failed save is logged and otherwise ignored; the tester carries on with the record in
    // memory.
    if (!m_Host.SaveRecord(CurrentRecord(), strDetail)) {
        m_Log.Event("error").Str("what", "record-file").Str("detail", strDetail);
    }
}

void CSimTester::AdoptTexts(const InfoRecord& rec) {
    // A field that reads differently from what the tester holds was changed by the PC; one that
    // reads the same (perhaps with other padding) leaves the longer text of the options alone.
    auto adopt = [&rec](std::size_t nOffset, std::size_t nWidth, std::string& text,
                        std::size_t nReplyWidth) {
        std::string written = GetText(rec, nOffset, nWidth);
        if (written != Fitted(text, nWidth)) {
            // If the identity name is "ALPHA1" and the record field were 4 wide, a written "ALPH"
            // would change nothing, while "BETA" would replace the name. The new text is cut to
            // the reply's width, since search replies show it too.
            text = written.substr(0, std::min(written.size(), nReplyWidth));
        }
    };
    adopt(record::kName, record::kNameWidth, m_Identity.strName, search_reply::kNameWidth);
    adopt(record::kModel, record::kModelWidth, m_Identity.strModel, search_reply::kModelWidth);
    adopt(record::kSn, record::kSnWidth, m_Identity.strSn, search_reply::kSnWidth);
}

bool CSimTester::ProgramRunning() {
    // The delay counts from the start word: loaded at 1000 ms with a delay of 500, the program
    // runs from 1500 ms on. m_bLoaded stays set during a later download, so an earlier program
    // still counts as running.
    return m_bLoaded && m_Host.NowMs() >= m_nLoadedAtMs + m_Config.nProgramDelayMs;
}

bool CSimTester::ApplicationRunning() {
    // A silent application starts to report itself as running once a downloaded program runs;
    // otherwise it is running from the beginning.
    return !m_Config.bSilentApp || ProgramRunning();
}

// wAddress counts 16-bit words while wCount counts bytes, hence the doubling. Bytes past the end
// of memory read as zero: at word 65535 just two bytes come from memory.
Bytes CSimTester::ReadMemory(std::uint16_t wAddress, std::uint16_t wCount) {
    Bytes out(wCount, 0);
    std::size_t nStart = std::size_t{wAddress} * 2;
    for (std::size_t i = 0; i < wCount && nStart + i < m_Memory.size(); ++i) {
        out[i] = m_Memory[nStart + i];
    }
    // Status words are registers, not memory: what was written there does not read back.
    auto overlay = [&](std::uint16_t wWord, std::uint16_t wValue) {
        std::size_t nAt = std::size_t{wWord} * 2;
        for (std::size_t k = 0; k < 2; ++k) {
            // Places each byte of the word on its own, so a read that covers half a word gets the
            // right half. Reading 4 bytes at word 127 covers bytes 254 to 257, and word 128 lands
            // in out[2] and out[3].
            if (nAt + k >= nStart && nAt + k < nStart + wCount) {
                out[nAt + k - nStart] = static_cast<std::uint8_t>(k == 0 ? wValue >> 8 : wValue);
            }
        }
    };
    overlay(status_word::kApplication, ApplicationRunning() ? status_word::kApplicationRunning : 0);
    if (ProgramRunning()) {
        overlay(status_word::kProgram, status_word::kProgramRunning);
    }
    return out;
}

void CSimTester::WriteMemory(const SChannelFrame& frame) {
    std::size_t nStart = std::size_t{frame.wAddress} * 2;
    for (std::size_t i = 0; i < frame.data.size() && nStart + i < m_Memory.size(); ++i) {
        m_Memory[nStart + i] = frame.data[i];
    }
    // Writes outside a download still change memory, but they don't count towards an image and
    // can't start a program.
    if (m_eStage != ELoadStage::kLoading) {
        return;
    }
    // The start is a write of exactly two bytes, 0x20 then 0x00, to word 127. Any other write
    // during loading, even to that word, is counted as image data.
    bool bStart = frame.wAddress == status_word::kProgramStart && frame.data.size() == 2 &&
                  frame.data[0] == (status_word::kStartValue >> 8) &&
                  frame.data[1] == (status_word::kStartValue & 0xFF);
    if (!bStart) {
        m_nImageBytes += frame.data.size();
        if (frame.wAddress == status_word::kApplication) {
            ++m_nBlocks128;
        } else if (frame.wAddress == status_word::kImageTail) {
            m_bTailSeen = true;
        }
        return;
    }
    m_eStage = ELoadStage::kIdle;
    auto line = m_Log.Event("program");
    line.Int("blocks128", m_nBlocks128).Int("bytes", static_cast<std::int64_t>(m_nImageBytes));
    // An image always ends with its block at word 8192, even an empty one.
    if (!m_bTailSeen) {
        line.Str("state", "incomplete").Str("detail", "no block at word 8192 before the start");
        // The image is refused, but m_bLoaded and m_nLoadedAtMs keep their values from an earlier
        // complete download.
        return;
    }
    m_bLoaded = true;
    m_nLoadedAtMs = m_Host.NowMs();
    line.Str("state", "loaded").Int("delay", m_Config.nProgramDelayMs);
}

// Stages go from kIdle to kColon to kLoading. A colon restarts the sequence from any stage,
// abandoning a download in progress, and a zero opens one just after a colon; the counters are
// cleared there so that nothing carries over from the last image.
void CSimTester::OnControl(std::uint8_t nCode) {
    if (nCode == channel::kCommandColon) {
        m_eStage = ELoadStage::kColon;
        return;
    }
    if (m_eStage == ELoadStage::kColon) {
        m_eStage = ELoadStage::kLoading;
        m_nBlocks128 = 0;
        m_bTailSeen = false;
        m_nImageBytes = 0;
        return;
    }
    m_eStage = ELoadStage::kIdle;
    m_Log.Event("program").Str("state", "ignored").Str("detail", "\"0\" without \":\" before it");
}

SChannelOutcome CSimTester::OnChannelFrame(ByteSpan frame, const std::string& strPeer) {
    SChannelOutcome outcome;
    auto decoded = DecodeChannelFrame(frame);
    if (!decoded) {
        outcome.bValid = false;
        m_Log.Event("bad")
            .Str("what", "frame")
            .Str("peer", strPeer)
            .Str("code", frame.empty() ? "" : CodeText(frame[0]))
            .Int("len", static_cast<std::int64_t>(frame.size()))
            .Hex("bytes", frame);
        return outcome;
    }
    const SChannelFrame& f = *decoded;
    {
        // The inner block ends the life of this log line before the second switch runs, because
        // the handlers called there open log lines of their own.
        auto line = m_Log.Event("cmd");
        line.Str("peer", strPeer).Str("code", CodeText(f.nCode));
        switch (f.nCode) {
            case channel::kReadMemory:
                line.Int("addr", f.wAddress).Int("count", f.wCount);
                // DecodeChannelFrame limits the count of writes but lets reads through, so the
                // limit for reads is kept here.
                if (f.wCount > channel::kMaxData) {
                    // Nobody asks for more than a frame carries; such a read goes unanswered.
                    outcome.bValid = false;
                    line.Str("error", "count above 400");
                    break;
                }
                outcome.bAnswer = true;
                outcome.answer = ReadMemory(f.wAddress, f.wCount);
                line.Hex("answer", outcome.answer);
                break;
            case channel::kWriteMemory:
                line.Int("addr", f.wAddress).Int("count", f.wCount).Hex("data", f.data);
                break;
            case channel::kReadRecord: {
                InfoRecord rec = CurrentRecord();
                outcome.bAnswer = true;
                outcome.answer.assign(rec.begin(), rec.end());
                line.Hex("answer", outcome.answer);
                break;
            }
            case channel::kWriteRecord: {
                // The dereference relies on DecodeChannelFrame, which passes on a fixed-length
                // record part; that length must stay equal to record::kSize, or RecordFromBytes
                // returns nothing.
                SRecordFields fields = DecodeRecordFields(*RecordFromBytes(f.record));
                line.Int("flag", fields.nIpChange)
                    .Ip("ip", fields.ip)
                    .Ip("mask", fields.mask)
                    .Ip("gw", fields.gateway)
                    .Str("name", fields.strName)
                    .Str("model", fields.strModel)
                    .Str("sn", fields.strSn);
                break;
            }
            default:
                break;
        }
        line.Int("len", static_cast<std::int64_t>(frame.size())).Hex("bytes", frame);
    }
    switch (f.nCode) {
        case channel::kWriteMemory:
            WriteMemory(f);
            break;
        case channel::kCommandColon:
        case channel::kCommandZero:
            OnControl(f.nCode);
            break;
        case channel::kWriteRecord: {
            InfoRecord rec = *RecordFromBytes(f.record);
            // Texts and m_Record must both be updated before TakeAddress, because a successful
            // move saves CurrentRecord. With the old texts still in the identity, that save would
            // put them back over what the PC wrote.
            AdoptTexts(rec);
            bool bMove = rec[record::kIpChange] == 1;
            // The flag asks once; the stored record must not ask again on the next boot.
            rec[record::kIpChange] = 0;
            m_Record = rec;
            if (bMove) {
                TakeAddress(GetIpv4(rec, record::kIp), GetIpv4(rec, record::kMask),
                            GetIpv4(rec, record::kGateway), "record");
            }
            // Needed even after a move was tried: a refused or failed one saves nothing, and the
            // new texts must still be kept. The record then holds the identity's old addresses.
            SaveRecord();
            break;
        }
        default:
            break;
    }
    return outcome;
}

// ---- CSimCrowd -----------------------------------------------------------------------------

CSimCrowd::CSimCrowd(const SSimCrowdConfig& config, CSimLog& log)
    : m_nReplyLength(config.nReplyLength), m_Log(log) {
    // nCount must not be negative, since the cast would turn it into a huge size and reserve would
    // throw.
    m_Members.reserve(static_cast<std::size_t>(config.nCount));
    for (int i = 0; i < config.nCount; ++i) {
        SSimIdentity member = config.base;
        member.mac = OffsetMac(config.firstMac, static_cast<std::uint64_t>(i));
        member.ip = OffsetIp(config.firstIp, static_cast<std::uint32_t>(i));
        // Offsets start at 0 but numbers at 1, so the first member has firstMac, firstIp, a name
        // ending in "-1" and a serial ending in "0001".
        member.strName = NumberedText(config.base.strName, search_reply::kNameWidth, "-%d", i + 1);
        member.strSn = NumberedText(config.base.strSn, search_reply::kSnWidth, "%04d", i + 1);
        m_Members.push_back(std::move(member));
    }
}

std::vector<SSimReply> CSimCrowd::OnSearch(const SSearchRequest& req) {
    std::vector<SSimReply> replies;
    if (req.nType == search_request::kTypeQuery) {
        replies.reserve(m_Members.size());
        for (const auto& member : m_Members) {
            replies.push_back(
                {member.mac, member.ip, EncodeSearchReply(ReplyOf(member), m_nReplyLength)});
        }
        return replies;
    }
    if (req.nType != search_request::kTypeSetAddress) {
        return replies;
    }
    for (std::size_t i = 0; i < m_Members.size(); ++i) {
        SSimIdentity& member = m_Members[i];
        if (member.mac != req.mac) {
            continue;
        }
        auto problem = AddressProblem(req.ip, req.mask);
        m_Log.Event("addr")
            .Str("via", "search")
            .Int("crowd", static_cast<std::int64_t>(i))
            .MacAddr("mac", member.mac)
            .Ip("ip", req.ip)
            .Ip("mask", req.mask)
            .Ip("gw", req.gateway)
            .Str("result", problem ? "rejected" : "ok")
            .Str("detail", problem ? *problem : "");
        // A crowd address exists just in m_Members, so the move is a plain assignment and nothing
        // is saved for the next run.
        if (!problem) {
            member.ip = req.ip;
            member.mask = req.mask;
            member.gateway = req.gateway;
        }
    }
    return replies;
}

// ---- faults --------------------------------------------------------------------------------

SFaultedAnswer ApplyFaults(unsigned nFaults, const SChannelOutcome& outcome, std::uint32_t nSeq) {
    SFaultedAnswer out;
    // Commands without an answer can still be hit by the reset fault; the others have no bytes to
    // work on.
    if (!outcome.bAnswer) {
        out.bReset = (nFaults & kFaultReset) != 0;
        return out;
    }
    if (nFaults & kFaultNeverAnswer) {
        return out;
    }
    out.bytes = outcome.answer;
    if (nFaults & kFaultGarbage) {
        // xorshift32, seeded per frame so two answers differ.
        std::uint32_t nState = nSeq * 2654435761u + 0x9E3779B9u;
        for (auto& b : out.bytes) {
            nState ^= nState << 13;
            nState ^= nState >> 17;
            nState ^= nState << 5;
            b = static_cast<std::uint8_t>(nState >> 24);
        }
    }
    if (nFaults & kFaultShort) {
        out.bytes.resize(out.bytes.size() / 2);
    }
    if (nFaults & kFaultLong) {
        // The padding is as long as the original answer, not the shortened one, and at least one
        // byte, so even an empty answer grows.
        out.bytes.insert(out.bytes.end(), std::max<std::size_t>(1, outcome.answer.size()), 0xEE);
    }
    if (nFaults & kFaultReset) {
        out.bytes.resize(out.bytes.size() / 2);
        out.bReset = true;
    }
    return out;
}

}  // namespace tsim
