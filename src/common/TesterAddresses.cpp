/*
 * Parses the text into zeroed bytes, so empty text is no placeholder.
 */
#include "common/TesterAddresses.h"

#include "common/AddressText.h"

bool IsPlaceholderMacText(std::string_view text) {
    std::array<std::uint8_t, 6> mac{};
    ParseAddressText(text, mac);
    return IsPlaceholderMac(mac);
}
