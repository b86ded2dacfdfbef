/*
 * Keeps a list of adapter entries in memory and answers adapter operations from it, so callers can
 * be tested without touching real network settings. A test seeds the list with AddAdapter and
 * arranges failures with Refuse or SetUnreachable; the tested code calls the setters, and the test
 * reads back Adapter and Calls. The setters go through Begin, which records the call, applies
 * arranged failures and finds the entry; the entry is edited only after that. The public methods
 * hold m_Lock for their whole body, and the mutex is not recursive, so they must not call one
 * another.
 */
#include "netcfg/CFakeAdapterConfig.h"

#include <algorithm>
#include <span>

#include "common/AddressText.h"
#include "netcfg/AdapterAddressRules.h"

// Indexes come from a counter that RemoveAdapter does not wind back, so an index kept by a test
// cannot come to mean a later adapter. The index says nothing about the place in the list.
std::int32_t CFakeAdapterConfig::AddAdapter(const CFakeAdapter& adapter, std::size_t position) {
    std::lock_guard<std::mutex> lock(m_Lock);
    CAdapterEntry entry;
    entry.nIndex = m_nNextIndex++;
    entry.strSettingId = adapter.settingId;
    entry.strDescription = adapter.description;
    entry.kind = adapter.kind;
    if (adapter.mac) {
        // The array has to exist before a span over its six bytes can be taken.
        entry.mac.emplace();
        ParseAddressText(*adapter.mac, std::span<std::uint8_t>(entry.mac->data(), 6));
    }
    entry.addresses = adapter.addresses;
    entry.masks = adapter.subnets;
    entry.gateways = adapter.gateways;
    entry.bDhcpEnabled = adapter.dhcpEnabled.value_or(false);
    entry.bCarrier = adapter.bCarrier;
    // Clamped so that the iterator stays within the list: with two adapters, SIZE_MAX becomes 2,
    // which inserts at the end.
    position = std::min(position, m_Adapters.size());
    m_Adapters.insert(m_Adapters.begin() + static_cast<std::ptrdiff_t>(position), entry);
    return entry.nIndex;
}

void CFakeAdapterConfig::RemoveAdapter(std::int32_t index) {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::erase_if(m_Adapters,
                  [index](const CAdapterEntry& entry) { return entry.nIndex == index; });
}

// Runs change on the stored entry itself while the lock is held, so the callback must not call
// back into this object: it would lock the same mutex again. An unknown index changes nothing.
void CFakeAdapterConfig::ChangeAdapter(std::int32_t index,
                                       const std::function<void(CAdapterEntry&)>& change) {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (CAdapterEntry& entry : m_Adapters)
        if (entry.nIndex == index)
            change(entry);
}

// Returns a copy, so the result does not follow later changes; a test has to ask again after each
// operation.
std::optional<CAdapterEntry> CFakeAdapterConfig::Adapter(std::int32_t index) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (const CAdapterEntry& entry : m_Adapters)
        if (entry.nIndex == index)
            return entry;
    return std::nullopt;
}

std::vector<CFakeAdapterCall> CFakeAdapterConfig::Calls() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Calls;
}

void CFakeAdapterConfig::ClearCalls() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Calls.clear();
}

void CFakeAdapterConfig::SetUnreachable(bool bUnreachable) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_bUnreachable = bUnreachable;
}

// The name must match the recorded operation name exactly. A later call for the same name replaces
// the earlier error, and a stored None is treated like no entry at all.
void CFakeAdapterConfig::Refuse(const std::string& operation, EAdapterError error) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Refusals[operation] = error;
}

// The output is cleared first, so a failed listing leaves the caller with an empty list and not
// with stale entries. Listings are not recorded in m_Calls.
CAdapterResult CFakeAdapterConfig::ListAdapters(std::vector<CAdapterEntry>& adapters) {
    std::lock_guard<std::mutex> lock(m_Lock);
    adapters.clear();
    if (m_bUnreachable)
        return CAdapterResult::Fail(EAdapterError::Unreachable, "fake: unreachable");
    auto refusal = m_Refusals.find("ListAdapters");
    if (refusal != m_Refusals.end() && refusal->second != EAdapterError::None)
        return CAdapterResult::Fail(refusal->second, "fake: listing refused");
    adapters = m_Adapters;
    return CAdapterResult::Done();
}

// On success adapter points into m_Adapters, so it is valid only while the caller keeps the lock
// and the list is not resized; on failure it is null. Unreachable is answered before recording,
// whereas refused calls and calls for an unknown index do appear in Calls.
CAdapterResult CFakeAdapterConfig::Begin(CFakeAdapterCall call, CAdapterEntry*& adapter) {
    adapter = nullptr;
    if (m_bUnreachable)
        return CAdapterResult::Fail(EAdapterError::Unreachable, "fake: unreachable");
    // Name and index are copied out because call is moved into the record before they are used.
    const std::string operation = call.strOperation;
    const std::int32_t index = call.nIndex;
    m_Calls.push_back(std::move(call));
    auto refusal = m_Refusals.find(operation);
    if (refusal != m_Refusals.end() && refusal->second != EAdapterError::None)
        return CAdapterResult::Fail(refusal->second, "fake: " + operation + " refused");
    for (CAdapterEntry& entry : m_Adapters)
        if (entry.nIndex == index)
            adapter = &entry;
    if (!adapter)
        return CAdapterResult::Fail(EAdapterError::NotFound,
                                    "fake: no adapter " + std::to_string(index));
    return CAdapterResult::Done();
}

CAdapterResult CFakeAdapterConfig::SetStaticAddresses(
    std::int32_t index, const std::vector<CStaticAddress>& addresses) {
    std::lock_guard<std::mutex> lock(m_Lock);
    CFakeAdapterCall call{"SetStaticAddresses", index, {}};
    for (const CStaticAddress& address : addresses)
        call.values.push_back(address.strAddress + "/" + address.strMask);
    CAdapterEntry* adapter = nullptr;
    if (CAdapterResult begun = Begin(std::move(call), adapter); !begun.Ok())
        return begun;
    // The check comes after Begin, so rejected addresses are still recorded, and before the first
    // edit, so the entry then stays as it was.
    std::vector<std::pair<Ipv4Bytes, int>> checked;
    if (CAdapterResult result = CheckStaticAddresses(addresses, checked); !result.Ok())
        return result;
    // The IPv6 entries stay behind the new IPv4 ones, as the kernel lists them.
    std::vector<std::string> ips;
    std::vector<std::string> masks;
    for (const CStaticAddress& address : addresses) {
        ips.push_back(address.strAddress);
        masks.push_back(address.strMask);
    }
    for (std::size_t i = 0; i < adapter->addresses.size(); ++i)
        if (adapter->addresses[i].find(':') != std::string::npos) {
            ips.push_back(adapter->addresses[i]);
            masks.push_back(i < adapter->masks.size() ? adapter->masks[i] : "");
        }
    adapter->addresses = std::move(ips);
    adapter->masks = std::move(masks);
    adapter->bDhcpEnabled = false;
    return CAdapterResult::Done();
}

CAdapterResult CFakeAdapterConfig::SetGateways(std::int32_t index,
                                               const std::vector<CGatewayEntry>& gateways) {
    std::lock_guard<std::mutex> lock(m_Lock);
    CFakeAdapterCall call{"SetGateways", index, {}};
    for (const CGatewayEntry& gateway : gateways)
        call.values.push_back(gateway.strAddress + "/" + std::to_string(gateway.nMetric));
    CAdapterEntry* adapter = nullptr;
    if (CAdapterResult begun = Begin(std::move(call), adapter); !begun.Ok())
        return begun;
    std::vector<Ipv4Bytes> checked;
    if (CAdapterResult result = CheckGateways(gateways, checked); !result.Ok())
        return result;
    // Only the IPv4 gateways are replaced: texts without a colon go, and the new ones are inserted
    // ahead of the IPv6 ones left. The metrics show up in the recorded call alone.
    std::erase_if(adapter->gateways, [](const std::string& gateway) {
        return gateway.find(':') == std::string::npos;
    });
    std::vector<std::string> texts;
    for (const CGatewayEntry& gateway : gateways)
        texts.push_back(gateway.strAddress);
    adapter->gateways.insert(adapter->gateways.begin(), texts.begin(), texts.end());
    return CAdapterResult::Done();
}

// Leaves the adapter entry as it is; the servers can be seen only through Calls. The first text
// that is neither IPv4 nor contains a colon fails the call, and an empty list succeeds.
CAdapterResult CFakeAdapterConfig::SetDnsServers(std::int32_t index,
                                                 const std::vector<std::string>& servers) {
    std::lock_guard<std::mutex> lock(m_Lock);
    CAdapterEntry* adapter = nullptr;
    if (CAdapterResult begun = Begin({"SetDnsServers", index, servers}, adapter); !begun.Ok())
        return begun;
    for (const std::string& server : servers)
        if (!ParseIpv4Text(server) && server.find(':') == std::string::npos)
            return CAdapterResult::Fail(EAdapterError::InvalidArgument,
                                        "not a DNS server address: " + server);
    return CAdapterResult::Done();
}

CAdapterResult CFakeAdapterConfig::EnableDhcp(std::int32_t index) {
    std::lock_guard<std::mutex> lock(m_Lock);
    CAdapterEntry* adapter = nullptr;
    if (CAdapterResult begun = Begin({"EnableDhcp", index, {}}, adapter); !begun.Ok())
        return begun;
    // Waiting for a lease: no IPv4 address and no gateway yet.
    adapter->bDhcpEnabled = true;
    // One placeholder address with one placeholder mask keeps the two lists paired by position.
    adapter->addresses = {"0.0.0.0"};
    adapter->masks = {"0.0.0.0"};
    adapter->gateways.clear();
    return CAdapterResult::Done();
}
