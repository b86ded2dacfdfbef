// The TCP client reads an address as inet_pton does on every platform: strict dotted quads only.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>

#include "platform/Socket.h"

namespace {

// One case of the table. The name also becomes part of the test's name, so it must be unique and
// use only letters and digits. Refused rows leave octets empty, since the test does not read them.
struct AddressRow {
    const char* name;
    const char* text;
    bool bValid;
    std::array<std::uint8_t, 4> octets;
};
// GoogleTest finds this by argument lookup and prints the row's name in failures instead of the
// struct's raw bytes.
void PrintTo(const AddressRow& row, std::ostream* os) {
    *os << row.name;
}

class TcpClientAddress : public testing::TestWithParam<AddressRow> {};

TEST_P(TcpClientAddress, ReadsStrictDottedQuads) {
    const AddressRow& r = GetParam();
    std::array<std::uint8_t, 4> octets{9, 9, 9, 9};
    EXPECT_EQ(platform::CTcpClient::ParseIpv4(r.text, octets.data()), r.bValid);
    // A refused text leaves the output alone.
    EXPECT_EQ(octets, r.bValid ? r.octets : (std::array<std::uint8_t, 4>{9, 9, 9, 9}));
}

// The refused rows each break one rule: 256 exceeds an octet's 255, while "01" and "0000001" have
// the value 1 but carry leading zeros. AllZero shows that a single 0 is still valid.
INSTANTIATE_TEST_SUITE_P(
    Rows, TcpClientAddress,
    testing::Values(AddressRow{"Plain", "192.168.1.133", true, {192, 168, 1, 133}},
                    AddressRow{"AllZero", "0.0.0.0", true, {0, 0, 0, 0}},
                    AddressRow{"AllMax", "255.255.255.255", true, {255, 255, 255, 255}},
                    AddressRow{"PartTooBig", "10.0.0.256", false, {}},
                    AddressRow{"LeadingZero", "10.0.0.01", false, {}},
                    AddressRow{"DoubleZero", "10.00.0.1", false, {}},
                    AddressRow{"LongZeroPaddedPart", "10.0.0.0000001", false, {}},
                    AddressRow{"ThreeParts", "10.0.1", false, {}},
                    AddressRow{"FiveParts", "10.0.0.1.2", false, {}},
                    AddressRow{"TrailingDot", "10.0.0.1.", false, {}},
                    AddressRow{"EmptyPart", "10..0.1", false, {}},
                    AddressRow{"Space", " 10.0.0.1", false, {}},
                    AddressRow{"TrailingSpace", "10.0.0.1 ", false, {}},
                    AddressRow{"Sign", "10.0.0.+1", false, {}},
                    AddressRow{"Hex", "0x0a.0.0.1", false, {}}, AddressRow{"Empty", "", false, {}},
                    AddressRow{"Name", "localhost", false, {}}),
    [](const testing::TestParamInfo<AddressRow>& info) { return std::string(info.param.name); });

}  // namespace
