/*
 * Writes adapter texts into the fixed-size fields of an inventory record and clears the rest, so
 * nothing of an earlier adapter shows through.
 */
#include "netcfg/NetCardInfo.h"

#include <algorithm>
#include <cstring>

#include "common/AddressText.h"

void ParseAddressList(const std::vector<std::string>& texts, std::uint8_t out[4][4]) {
    std::memset(out, 0, 16);
    for (std::size_t k = 0; k < 4 && k < texts.size(); ++k)
        if (!texts[k].empty())
            ParseAddressText(texts[k], std::span<std::uint8_t>(out[k], 4));
}

void CopyCardText(char (&field)[256], const std::string& text) {
    // A 300-character text gives n = 255, leaving one byte for the NUL.
    std::size_t n = std::min<std::size_t>(text.size(), sizeof(field) - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, sizeof(field) - n);
}
