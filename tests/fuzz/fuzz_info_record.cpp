// Fuzz target: any bytes (short ones included) as a tester's answer to the information record
// read go through the record decoder into the dialog's controls; the record the controls write
// back must show the same controls again, keep the structure bytes, and a text written into a
// field is never cut inside a UTF-8 character.
//
// Input (FuzzedDataProvider): a field width and a text for the text rule, then the record.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "common/Utf8Text.h"
#include "tester/TesterInfoRecord.h"

namespace {

using namespace inforecord;

// A port shows as two two-digit pairs; bytes above 99 do not survive the text (the tester never
// sends them: the pairs are decimal digits).
bool PortShowsExactly(const Record& r, std::size_t high, std::size_t low) {
    return r[high] <= 99 && r[low] <= 99;
}

// A year is stored as year / 100 and year % 100 in one byte each.
bool YearFits(const CRecordDate& date) {
    return date.nYear / 100 <= 255;
}

void CheckTextRule(const std::string& text, std::size_t width, bool bDropSpaces) {
    std::vector<std::uint8_t> field(width, 0xEE);
    EncodeText(field, text, bDropSpaces);
    const std::string stored(field.begin(), std::find(field.begin(), field.end(), 0));
    std::string source = text;
    if (bDropSpaces)
        source.erase(std::remove(source.begin(), source.end(), ' '), source.end());
    // Whatever is kept is the text's beginning; after it the field is zero (a text with a zero
    // byte of its own ends there on the read).
    FUZZ_CHECK(source.compare(0, stored.size(), stored) == 0);
    if (source.find('\0') == std::string::npos)
        FUZZ_CHECK(std::all_of(field.begin() + static_cast<std::ptrdiff_t>(stored.size()),
                               field.end(), [](std::uint8_t b) { return b == 0; }));
    if (utf8::IsValid(text))
        FUZZ_CHECK(utf8::IsValid(stored));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::size_t width = input.ConsumeIntegralInRange<std::size_t>(1, 48);
    const bool bDropSpaces = input.ConsumeBool();
    const std::string text = input.ConsumeRandomLengthString(96);
    const std::vector<std::uint8_t> answer = input.ConsumeRemainingBytes<std::uint8_t>();

    CheckTextRule(text, width, bDropSpaces);

    const CInfoControls shown = DecodeControls(answer);
    const Record written = EncodeControls(shown);
    FUZZ_CHECK(written[kOffStructure1] == kStructure1);
    FUZZ_CHECK(written[kOffStructure2] == kStructure2);
    FUZZ_CHECK(written[kOffStructure3] == kStructure3);
    FUZZ_CHECK(written[kOffIpChange] == 0);

    CInfoControls again = DecodeControls(written);
    Record padded{};
    std::copy_n(answer.begin(), std::min(answer.size(), kSize), padded.begin());
    // Leave out what the format cannot carry, then the controls must be the same.
    if (!PortShowsExactly(padded, kOffOnlinePortHigh, kOffOnlinePortLow))
        again.strOnlinePort = shown.strOnlinePort;
    if (!PortShowsExactly(padded, kOffMulticastPortHigh, kOffMulticastPortLow))
        again.strMulticastPort = shown.strMulticastPort;
    if (!YearFits(shown.factory))
        again.factory = shown.factory;
    if (!YearFits(shown.maintenance))
        again.maintenance = shown.maintenance;
    FUZZ_CHECK(again == shown);
    FUZZ_CHECK(IpOf(written) == shown.ip);
    return 0;
}
