#pragma once
// The tester's 256-byte information record: network settings, MAC, firmware version, ports,
// default connection way, model, serial number, dates, name and usage-rights text. Named offsets,
// the text rules, the texts the dialog shows, and the two channel exchanges (0x35 read, 0x34
// write). The tester interprets the structure bytes, the reserved ranges and the IP-change flag;
// we only write them as a new record has them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

class CTesterChannel;

namespace inforecord {

constexpr std::size_t kSize = 256;

// Addresses are stored first octet first.
constexpr std::size_t kOffIp = 0;
constexpr std::size_t kOffMask = 4;
constexpr std::size_t kOffGateway = 8;
constexpr std::size_t kOffMac = 12;  // 6 bytes
constexpr std::size_t kOffVersionMajor = 18;
constexpr std::size_t kOffVersionMinor = 19;
constexpr std::size_t kOffStructure1 = 20;
constexpr std::uint8_t kStructure1 = 0x38;
// Ports are kept as two pairs of decimal digits: 6802 is 68, 2.
constexpr std::size_t kOffOnlinePortHigh = 21;
constexpr std::size_t kOffOnlinePortLow = 22;
constexpr std::size_t kOffMulticastPortHigh = 23;
constexpr std::size_t kOffMulticastPortLow = 24;
constexpr std::size_t kOffConnectionWay = 25;  // 0 "TCP/IP", 1 "Multi Socket"
constexpr std::size_t kOffIpChange = 26;       // 1: the record carries a new address
constexpr std::size_t kOffStructure2 = 56;
constexpr std::uint8_t kStructure2 = 0x50;
constexpr std::size_t kOffModel = 57;
constexpr std::size_t kModelWidth = 10;
constexpr std::size_t kOffSn = 67;
constexpr std::size_t kSnWidth = 40;
// Dates: year / 100, year % 100, month, day of month, day of week (0 = Sunday).
constexpr std::size_t kDateWidth = 5;
constexpr std::size_t kOffFactoryDate = 107;
constexpr std::size_t kOffMaintenanceDate = 115;
constexpr std::size_t kOffStructure3 = 136;
constexpr std::uint8_t kStructure3 = 0x18;
constexpr std::size_t kOffRights = 137;
constexpr std::size_t kRightsWidth = 8;
constexpr std::size_t kOffName = 161;
constexpr std::size_t kNameWidth = 32;

// A new record's MAC and online port (6802).
constexpr std::array<std::uint8_t, 6> kNewRecordMac{0x00, 0x0C, 0x00, 0x00, 0x00, 0x00};
constexpr std::uint8_t kNewOnlinePortHigh = 2;
constexpr std::uint8_t kNewOnlinePortLow = 68;

// Index of "no item" in the connection-way list, and the byte that stands for it.
constexpr int kNoConnectionWay = -1;
constexpr std::uint8_t kNoConnectionWayByte = 0xFF;

using Record = std::array<std::uint8_t, kSize>;

// Zeros, with the structure bytes, the MAC 00 0C 00 00 00 00, online port 2/68, the model and the
// name blank and the serial number blank.
Record NewRecord();

// ---- text rules ----

// Reads a text field: up to the first 0 byte, trailing spaces dropped but never the first
// character (a field of spaces reads as one space); with bDropSpaces every space goes.
std::string DecodeText(std::span<const std::uint8_t> field, bool bDropSpaces);
// Writes a text field: zeros, then at most field.size() bytes of text (without any space when
// bDropSpaces). A UTF-8 text is cut at a character boundary, never inside a character.
void EncodeText(std::span<std::uint8_t> field, std::string_view text, bool bDropSpaces);

// ---- dates ----

struct CRecordDate {
    int nYear = 0;
    int nMonth = 0;
    int nDay = 0;
    int nDayOfWeek = 0;  // 0 = Sunday
    bool operator==(const CRecordDate&) const = default;
};
CRecordDate DecodeDate(std::span<const std::uint8_t, kDateWidth> field);
// Each byte takes the low 8 bits of its part.
void EncodeDate(std::span<std::uint8_t, kDateWidth> field, const CRecordDate& date);

// ---- the record as the dialog's controls show it ----

struct CInfoControls {
    std::array<std::uint8_t, 4> ip{};
    std::array<std::uint8_t, 4> mask{};
    std::array<std::uint8_t, 4> gateway{};
    std::array<std::string, 6> macTexts{"00", "00", "00", "00", "00", "00"};  // "%02x" each
    std::string strVersion;                                                   // "%02d.%02d"
    std::string strOnlinePort;                                                // "%02d%02d"
    std::string strMulticastPort;                                             // "%02d%02d"
    int nConnectionWay = 0;  // item index, kNoConnectionWay for none
    std::string strModel;
    std::string strSn;
    std::string strRights;
    std::string strName;
    CRecordDate factory;
    CRecordDate maintenance;
    bool operator==(const CInfoControls&) const = default;
};

// What the controls show for a record. Bytes beyond the end of a short buffer read as 0.
CInfoControls DecodeControls(std::span<const std::uint8_t> record);
// A record built from the controls on a new record: the structure bytes, the reserved ranges and
// the IP-change flag keep their new-record values.
Record EncodeControls(const CInfoControls& controls);

// "%02d.%02d" of major and minor; the text back: decimal before and after ".", or the whole text
// and 0 without a ".".
std::string FormatVersion(std::uint8_t major, std::uint8_t minor);
std::array<std::uint8_t, 2> ParseVersion(const std::string& text);
// "%02d%02d" of a port's two bytes; the text back: characters 1-2 and 3-4 as decimals when the
// text is longer than 3 characters, else fallback.
std::string FormatPort(std::uint8_t high, std::uint8_t low);
std::array<std::uint8_t, 2> ParsePort(const std::string& text,
                                      std::array<std::uint8_t, 2> fallback);

std::array<std::uint8_t, 4> IpOf(std::span<const std::uint8_t, kSize> record);

// ---- the exchanges on a tester's command channel ----

// Connects to address, sends 0x35 and takes the answer of 256 bytes (100 ms). Closes the channel.
// false when any step failed or the answer was short; *pRecord then unchanged.
bool ReadRecord(CTesterChannel& channel, const std::string& address, Record* pRecord);
// Sends 0x34 and the record on the open channel; true only when the whole frame went out.
bool SendRecord(CTesterChannel& channel, const Record& record);
// Connects to address, sends the record and closes; true only when the whole frame went out.
bool WriteRecord(CTesterChannel& channel, const std::string& address, const Record& record);

// ---- a confirmed change of a tester's address ----

// Whether a change to newIp needs the operator's consent: the bound MAC is the placeholder (no
// tester was bound) and newIp is none of the factory addresses.
bool NeedsConsentForAddressChange(std::span<const std::uint8_t, 6> boundMac,
                                  const std::string& newIp);

}  // namespace inforecord
