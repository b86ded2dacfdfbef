#pragma once
// Words in an adapter's description that rule it out as the card wired to the testers: a
// wireless or a virtual adapter never is ("无线" is "wireless" in a Chinese system's texts).
#include <string_view>

inline constexpr const char* kExcludedAdapterWords[] = {"Wireless", "Virtual", "无线"};

inline bool HasExcludedAdapterWord(std::string_view description) {
    for (const char* word : kExcludedAdapterWords)
        if (description.find(word) != std::string_view::npos)
            return true;
    return false;
}
