/*
 * Makes, refreshes, finds and ages the entries of the tester and other-PC lists, and converts the
 * default address list between its text and its entries. Each function that takes a search reply
 * decodes it afresh and copies fields into the record. A further reply adds a life and
 * AgeTesterTable takes one away per cycle, so a tester stays listed while its replies keep up with
 * the cycles. No state is kept here: it lives in the lists and records passed in.
 */
#include "capture/TesterTables.h"

#include <algorithm>

#include "common/TesterAddresses.h"
#include "wire/SearchFrames.h"

namespace {

// Only the idle and in-use values of the status nibble change the record.
void ApplyStatus(CRelayDevice& device, std::uint8_t status) {
    // The high nibble is ignored: 0x31 stores 1, while 0x02 leaves the status as it was.
    int nibble = status & 0x0F;
    if (nibble == 0 || nibble == 1)
        device.m_nStatus = nibble;
}

void ApplyTexts(CRelayDevice& device, const search::SearchReply& r) {
    device.m_strSN = r.serial;
    device.m_strName = r.name;
    device.m_strModel = r.model;
}

bool Contains(const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

// Does not set m_nLife or store the gateway; UpdateTesterFromReply changes both on a further
// reply.
std::unique_ptr<CRelayDevice> CreateTesterFromReply(std::span<const std::uint8_t> reply,
                                                    const std::string& ipText,
                                                    const std::string& macText, int nSequence) {
    search::SearchReply r = search::DecodeSearchReply(reply);
    auto device = std::make_unique<CRelayDevice>();
    device->m_nValid = 1;
    device->m_nSequence = nSequence;
    device->m_strIP = ipText;
    device->m_strMac = macText;
    ApplyTexts(*device, r);
    device->m_Mask = r.mask;
    device->m_bAlive = 1;
    ApplyStatus(*device, r.status);
    return device;
}

void UpdateTesterFromReply(CRelayDevice& device, std::span<const std::uint8_t> reply) {
    search::SearchReply r = search::DecodeSearchReply(reply);
    device.m_nLife += 1;
    device.m_bAlive = 1;
    device.m_Gateway = r.gateway;
    ApplyTexts(device, r);
    ApplyStatus(device, r.status);
}

void UpdateTesterAddress(CRelayDevice& device, const std::string& ipText,
                         std::span<const std::uint8_t> reply) {
    search::SearchReply r = search::DecodeSearchReply(reply);
    if (device.m_strIP != ipText || device.m_Mask != r.mask) {
        device.m_strIP = ipText;
        device.m_Mask = r.mask;
    }
}

// The match is on exact text, so letter case counts. The list keeps ownership, and the pointer
// dangles once AgeTesterTable removes the entry; null means no match.
CRelayDevice* FindTesterByMac(CTesterList& table, std::string_view macText) {
    // Every reply walks the table, and MACs of one lab differ mostly in their last digit: that
    // one is compared first.
    for (auto& device : table.items())
        if (device && device->m_strMac.size() == macText.size() &&
            (macText.empty() || device->m_strMac.back() == macText.back()) &&
            device->m_strMac == macText)
            return device.get();
    return nullptr;
}

COtherPc* FindOtherPcByMac(COtherPcList& list, std::span<const std::uint8_t, 6> mac) {
    for (auto& program : list.items())
        if (program && std::equal(mac.begin(), mac.end(), program->m_Mac.begin()))
            return program.get();
    return nullptr;
}

void AgeOtherPcs(COtherPcList& list) {
    for (auto& program : list.items()) {
        program->m_nAge -= 1;
        if (program->m_nAge > 1)
            program->m_nAge = 1;
    }
    // A request sets the age back to 1, so an entry goes after four cycles without one.
    list.items().remove_if([](const auto& program) { return program->m_nAge < -2; });
}

CAgingResult AgeTesterTable(CTesterList& table) {
    CAgingResult result;
    for (auto& device : table.items()) {
        // With life 1 and five replies the count is 6, drops to 5 and is cut to 1; two silent
        // cycles then take it to 0 and -1, and the second removes the tester.
        device->m_nLife -= 1;
        if (device->m_nLife < 0)
            device->m_bAlive = 0;
        else if (device->m_nLife > 2)
            device->m_nLife = 1;
        if (device->m_bAlive == 1)
            ++result.nAlive;
        // Looked at before the removal below, so a tester that leaves in this cycle still counts
        // here, though not in nAlive.
        result.bHasIp1 = result.bHasIp1 || device->m_strIP == kDefaultTesterIp1;
        result.bHasIp2 = result.bHasIp2 || device->m_strIP == kDefaultTesterIp2;
    }
    table.items().remove_if([](const auto& device) { return device->m_bAlive == 0; });
    return result;
}

std::vector<std::string> ParseDefaultAddressList(std::string_view value, std::size_t capacity) {
    std::vector<std::string> entries;
    std::size_t start = 0;
    for (std::size_t comma = value.find(','); comma != std::string_view::npos;
         comma = value.find(',', start)) {
        entries.emplace_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    // The last token is a leftover of a hand-edited value unless it can be an address.
    std::string last;
    for (char c : value.substr(start))
        if (c != ',' && c != ';')
            last.push_back(c);
    if (last.size() > 4)
        entries.push_back(std::move(last));

    // A value longer than the list keeps its first entries and still leaves room for the two
    // factory addresses that it does not hold.
    auto missing = [&entries] {
        bool has1 = std::any_of(entries.begin(), entries.end(), [](const std::string& e) {
            return Contains(e, kDefaultTesterIp1);
        });
        bool has2 = std::any_of(entries.begin(), entries.end(), [](const std::string& e) {
            return Contains(e, kDefaultTesterIp2);
        });
        return std::pair<bool, bool>{!has1, !has2};
    };
    auto [add1, add2] = missing();
    // A removed entry may have held a factory address, so the need is worked out again each time.
    // With capacity 4 and five entries, none holding a factory address, three go and both factory
    // ones fill the list.
    while (!entries.empty() && entries.size() + add1 + add2 > capacity) {
        entries.pop_back();
        std::tie(add1, add2) = missing();
    }
    if (add1 && entries.size() < capacity)
        entries.emplace_back(kDefaultTesterIp1);
    if (add2 && entries.size() < capacity)
        entries.emplace_back(kDefaultTesterIp2);
    return entries;
}

std::string JoinDefaultAddressList(std::span<const std::string> entries) {
    constexpr std::size_t kShortestAddress = 7;  // "1.2.3.4"
    std::string value;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].size() < kShortestAddress)
            break;
        if (i > 0)
            value += ',';
        value += entries[i];
    }
    return value;
}

bool ReplaceDefaultAddress(std::vector<std::string>& entries, std::size_t capacity,
                           const std::string& oldIp, const std::string& newIp) {
    if (oldIp != kDefaultTesterIp1 && oldIp != kDefaultTesterIp2) {
        auto it = std::find(entries.begin(), entries.end(), oldIp);
        if (it != entries.end()) {
            *it = newIp;
            // False here as for a full list: it tells that the list did not grow, not that it is
            // unchanged.
            return false;
        }
    }
    if (entries.size() >= capacity)
        return false;
    entries.push_back(newIp);
    return true;
}
