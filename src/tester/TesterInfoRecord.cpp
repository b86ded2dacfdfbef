/*
 * Turns the tester's fixed 256-byte record into the texts and numbers the dialog shows and back,
 * and moves it over a tester's command channel. DecodeControls pads the received bytes to a whole
 * record and reads each field at its offset; EncodeControls starts from NewRecord and overwrites
 * just the fields the controls cover. The small format, parse, text and date helpers come in
 * pairs, so a change to one side has to be matched in the other. ReadRecord and WriteRecord open
 * and close the channel themselves, while SendRecord needs one that is already connected.
 */
#include "tester/TesterInfoRecord.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "common/IniFile.h"
#include "common/TesterAddresses.h"
#include "common/Utf8Text.h"
#include "tester/CTesterChannel.h"
#include "wire/CommandFrames.h"

namespace inforecord {

namespace {

// The result is a view into the record, not a copy, so it must not outlive it. subspan does not
// check its range: offset + width has to stay within kSize.
std::span<const std::uint8_t> Field(const Record& record, std::size_t offset, std::size_t width) {
    return std::span<const std::uint8_t>(record).subspan(offset, width);
}

std::span<std::uint8_t> Field(Record& record, std::size_t offset, std::size_t width) {
    return std::span<std::uint8_t>(record).subspan(offset, width);
}

// N comes from the caller's template argument or, in PutBytes, from the array passed in; neither
// helper checks that offset + N still lies inside the record.
template <std::size_t N>
std::array<std::uint8_t, N> BytesAt(const Record& record, std::size_t offset) {
    std::array<std::uint8_t, N> out{};
    std::copy_n(record.begin() + offset, N, out.begin());
    return out;
}

template <std::size_t N>
void PutBytes(Record& record, std::size_t offset, const std::array<std::uint8_t, N>& bytes) {
    std::copy(bytes.begin(), bytes.end(), record.begin() + offset);
}

std::string WithoutSpaces(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ' ')
            out.push_back(c);
    return out;
}

// Keeps the low 8 bits, so out-of-range numbers wrap instead of being refused: 300 becomes 44 and
// -1 becomes 255.
std::uint8_t Low8(int value) {
    return static_cast<std::uint8_t>(value & 0xFF);
}

// The whole record, from a buffer that may be short (missing bytes read as 0).
Record Padded(std::span<const std::uint8_t> bytes) {
    // The smaller of the two sizes keeps the copy from reading past a short buffer and from
    // writing past the record; bytes after the 256th are ignored.
    Record record{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), kSize), record.begin());
    return record;
}

}  // namespace

// EncodeControls builds on this record, so whatever is set here and has no control of its own
// reaches the tester unchanged.
Record NewRecord() {
    Record record{};
    PutBytes(record, kOffMac, kNewRecordMac);
    record[kOffStructure1] = kStructure1;
    record[kOffOnlinePortHigh] = kNewOnlinePortHigh;
    record[kOffOnlinePortLow] = kNewOnlinePortLow;
    record[kOffStructure2] = kStructure2;
    std::fill_n(record.begin() + kOffModel, kModelWidth, ' ');
    std::fill_n(record.begin() + kOffSn, kSnWidth, ' ');
    record[kOffStructure3] = kStructure3;
    std::fill_n(record.begin() + kOffName, kNameWidth, ' ');
    return record;
}

std::string DecodeText(std::span<const std::uint8_t> field, bool bDropSpaces) {
    // A text that fills its field has no 0 byte; find then returns the end and the whole field is
    // taken.
    const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
    std::string text(field.begin(), end);
    // Trailing spaces go, the first character stays: a blank field reads as one space.
    std::size_t keep = text.size();
    while (keep > 1 && text[keep - 1] == ' ')
        --keep;
    text.resize(keep);
    // With bDropSpaces the one space kept above goes too, so a blank field reads as an empty text
    // here.
    return bDropSpaces ? WithoutSpaces(text) : text;
}

void EncodeText(std::span<std::uint8_t> field, std::string_view text, bool bDropSpaces) {
    // The zeros end a shorter text for DecodeText and wipe what the field held before, such as the
    // spaces of NewRecord.
    std::fill(field.begin(), field.end(), std::uint8_t{0});
    const std::string bytes = bDropSpaces ? WithoutSpaces(text) : std::string(text);
    std::size_t count = std::min(bytes.size(), field.size());
    // Half a character would reach the tester as a broken name.
    if (count < bytes.size() && utf8::IsValid(bytes))
        while (count > 0 && (static_cast<unsigned char>(bytes[count]) & 0xC0) == 0x80)
            --count;
    std::copy_n(bytes.begin(), count, field.begin());
}

// The year is split over two bytes: 20 and 24 give 20 * 100 + 24 = 2024. Nothing is range-checked,
// so a zeroed field reads as year 0, month 0, day 0.
CRecordDate DecodeDate(std::span<const std::uint8_t, kDateWidth> field) {
    return {field[0] * 100 + field[1], field[2], field[3], field[4]};
}

void EncodeDate(std::span<std::uint8_t, kDateWidth> field, const CRecordDate& date) {
    field[0] = Low8(date.nYear / 100);
    field[1] = Low8(date.nYear % 100);
    field[2] = Low8(date.nMonth);
    field[3] = Low8(date.nDay);
    field[4] = Low8(date.nDayOfWeek);
}

// Two digits are a minimum, not a limit: 1 and 5 give "01.05", 1 and 120 give "01.120". The dot
// lets ParseVersion split either form.
std::string FormatVersion(std::uint8_t major, std::uint8_t minor) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d.%02d", major, minor);
    return text;
}

// "01.05" gives 1 and 5, "3" gives 3 and 0. A text that ends in the dot is allowed too: substr at
// the text's end yields an empty string and does not throw.
std::array<std::uint8_t, 2> ParseVersion(const std::string& text) {
    const std::size_t dot = text.find('.');
    if (dot == std::string::npos)
        return {Low8(ConfigTextToInt(text)), 0};
    return {Low8(ConfigTextToInt(text.substr(0, dot))),
            Low8(ConfigTextToInt(text.substr(dot + 1)))};
}

// No separator stands between the halves, so ParsePort gets both bytes back only while each is at
// most 99: 80 and 5 give "8005", which splits into 80 and 5 again.
std::string FormatPort(std::uint8_t high, std::uint8_t low) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d%02d", high, low);
    return text;
}

std::array<std::uint8_t, 2> ParsePort(const std::string& text,
                                      std::array<std::uint8_t, 2> fallback) {
    // At least four characters are needed for two full pairs; "123" takes the fallback. Characters
    // after the fourth are ignored.
    if (text.size() <= 3)
        return fallback;
    return {Low8(ConfigTextToInt(text.substr(0, 2))), Low8(ConfigTextToInt(text.substr(2, 2)))};
}

std::array<std::uint8_t, 4> IpOf(std::span<const std::uint8_t, kSize> record) {
    return {record[kOffIp], record[kOffIp + 1], record[kOffIp + 2], record[kOffIp + 3]};
}

CInfoControls DecodeControls(std::span<const std::uint8_t> bytes) {
    const Record record = Padded(bytes);
    CInfoControls c;
    c.ip = BytesAt<4>(record, kOffIp);
    c.mask = BytesAt<4>(record, kOffMask);
    c.gateway = BytesAt<4>(record, kOffGateway);
    for (std::size_t i = 0; i < c.macTexts.size(); ++i) {
        char text[4];
        std::snprintf(text, sizeof text, "%02x", record[kOffMac + i]);
        c.macTexts[i] = text;
    }
    c.strVersion = FormatVersion(record[kOffVersionMajor], record[kOffVersionMinor]);
    c.strOnlinePort = FormatPort(record[kOffOnlinePortHigh], record[kOffOnlinePortLow]);
    c.strMulticastPort = FormatPort(record[kOffMulticastPortHigh], record[kOffMulticastPortLow]);
    // The list has two items; any other index selects nothing.
    const std::uint8_t way = record[kOffConnectionWay];
    // A byte such as 5 shows as no item, and EncodeControls then writes it back as 0xFF, the low 8
    // bits of -1.
    c.nConnectionWay = way <= 1 ? way : kNoConnectionWay;
    // Model and name lose every space, inner ones included ("Lab 3" shows as "Lab3"); serial
    // number and rights keep theirs. EncodeControls passes the same flags.
    c.strModel = DecodeText(Field(record, kOffModel, kModelWidth), true);
    c.strSn = DecodeText(Field(record, kOffSn, kSnWidth), false);
    c.strRights = DecodeText(Field(record, kOffRights, kRightsWidth), false);
    c.strName = DecodeText(Field(record, kOffName, kNameWidth), true);
    // DecodeDate takes a span of fixed length; first<kDateWidth>() turns the run-time width of
    // Field into that type.
    c.factory = DecodeDate(Field(record, kOffFactoryDate, kDateWidth).first<kDateWidth>());
    c.maintenance = DecodeDate(Field(record, kOffMaintenanceDate, kDateWidth).first<kDateWidth>());
    return c;
}

Record EncodeControls(const CInfoControls& c) {
    Record record = NewRecord();
    PutBytes(record, kOffIp, c.ip);
    PutBytes(record, kOffMask, c.mask);
    PutBytes(record, kOffGateway, c.gateway);
    // Text without a leading hex number gives 0, and of a longer number the last two hex digits
    // count: "1ff" is stored as 0xFF.
    for (std::size_t i = 0; i < c.macTexts.size(); ++i)
        record[kOffMac + i] =
            static_cast<std::uint8_t>(std::strtoul(c.macTexts[i].c_str(), nullptr, 16) & 0xFF);
    const auto version = ParseVersion(c.strVersion);
    record[kOffVersionMajor] = version[0];
    record[kOffVersionMinor] = version[1];
    record[kOffConnectionWay] = Low8(c.nConnectionWay);
    // Each fallback equals what NewRecord holds there, so a port text that is too short leaves the
    // new record's port.
    const auto online = ParsePort(c.strOnlinePort, {kNewOnlinePortHigh, kNewOnlinePortLow});
    record[kOffOnlinePortHigh] = online[0];
    record[kOffOnlinePortLow] = online[1];
    const auto multicast = ParsePort(c.strMulticastPort, {0, 0});
    record[kOffMulticastPortHigh] = multicast[0];
    record[kOffMulticastPortLow] = multicast[1];
    EncodeText(Field(record, kOffModel, kModelWidth), c.strModel, true);
    EncodeText(Field(record, kOffName, kNameWidth), c.strName, true);
    EncodeText(Field(record, kOffSn, kSnWidth), c.strSn, false);
    EncodeText(Field(record, kOffRights, kRightsWidth), c.strRights, false);
    EncodeDate(Field(record, kOffFactoryDate, kDateWidth).first<kDateWidth>(), c.factory);
    EncodeDate(Field(record, kOffMaintenanceDate, kDateWidth).first<kDateWidth>(), c.maintenance);
    return record;
}

bool ReadRecord(CTesterChannel& channel, const std::string& address, Record* pRecord) {
    if (!channel.Connect(address, true))
        return false;
    const auto request = frames::EncodeReadRecord();
    Record answer{};
    // Only the whole record counts: the zeros of a short one would be shown, and written back, as
    // the tester's values.
    const bool ok = channel.Send(request) == static_cast<int>(request.size()) &&
                    channel.ReceiveRaw(answer) == static_cast<int>(answer.size());
    // Reached after success and failure alike, so a connected channel is closed before returning.
    channel.Connect("", false);
    // pRecord may be null when only the success of the exchange matters.
    if (ok && pRecord)
        *pRecord = answer;
    return ok;
}

bool SendRecord(CTesterChannel& channel, const Record& record) {
    // A frame cut short is no record written; the channel closes after it
    // (CTesterChannel::SendFrame).
    const frames::WriteRecordFrame frame = frames::EncodeWriteRecord(record);
    return channel.Send(frame) == static_cast<int>(frame.size());
}

bool WriteRecord(CTesterChannel& channel, const std::string& address, const Record& record) {
    if (!channel.Connect(address, true))
        return false;
    // The result is kept until the channel is closed, so a failed send closes it as well.
    const bool ok = SendRecord(channel, record);
    channel.Connect("", false);
    return ok;
}

// With a real MAC bound the answer is false whatever newIp is. The addresses are compared as text,
// so newIp must be written in the same form as the two constants.
bool NeedsConsentForAddressChange(std::span<const std::uint8_t, 6> boundMac,
                                  const std::string& newIp) {
    return IsPlaceholderMac(boundMac) && newIp != kDefaultTesterIp1 && newIp != kDefaultTesterIp2;
}

}  // namespace inforecord
