#include "netcfg/NetCardInfo.h"

#include <algorithm>
#include <cstring>

#include "common/AddressText.h"

void ParseAddressList(const std::string& text, std::uint8_t out[4][4]) {
    std::memset(out, 0, 16);
    std::size_t start = 0;
    for (int k = 0; k < 4 && start <= text.size(); ++k) {
        std::size_t cut = text.find(';', start);
        if (cut == std::string::npos)
            cut = text.size();
        if (cut > start)
            ParseAddressText(std::string_view(text).substr(start, cut - start),
                             std::span<std::uint8_t>(out[k], 4));
        start = cut + 1;
    }
}

void CopyCardText(char (&field)[256], const std::string& text) {
    std::size_t n = std::min<std::size_t>(text.size(), sizeof(field) - 1);
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, sizeof(field) - n);
}
