#pragma once
// Adapter configurations held in memory, for tests: adapters are described by their values,
// every operation can be made to fail, and changes are recorded and applied to the adapters the
// way the machine would show them afterwards. Safe to use from several threads.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "netcfg/IAdapterConfig.h"

// An adapter as a test describes it.
struct CFakeAdapter {
    std::string description;
    std::string settingId;
    std::optional<std::string> mac;  // "AA:BB:CC:DD:EE:FF"; absent: a link without one
    std::vector<std::string> addresses;
    std::vector<std::string> subnets;
    std::vector<std::string> gateways;
    std::optional<bool> dhcpEnabled;  // absent reads as off
    EAdapterKind kind = EAdapterKind::Wired;
    bool bCarrier = true;
};

// One change the fake was asked for, with its values as texts (gateways with their metrics as
// "address/metric").
struct CFakeAdapterCall {
    std::string strOperation;  // "SetStaticAddresses", "SetGateways", "SetDnsServers", "EnableDhcp"
    std::int32_t nIndex = 0;
    std::vector<std::string> values;

    bool operator==(const CFakeAdapterCall&) const = default;
};

class CFakeAdapterConfig : public IAdapterConfig {
public:
    // Adds an adapter and returns its index. It is listed at position (the end by default), as a
    // card the machine enumerates ahead of the others.
    std::int32_t AddAdapter(const CFakeAdapter& adapter, std::size_t position = SIZE_MAX);
    void RemoveAdapter(std::int32_t index);
    // A change "the machine" makes by itself.
    void ChangeAdapter(std::int32_t index, const std::function<void(CAdapterEntry&)>& change);
    std::optional<CAdapterEntry> Adapter(std::int32_t index) const;

    std::vector<CFakeAdapterCall> Calls() const;
    void ClearCalls();

    // Every operation answers Unreachable while set.
    void SetUnreachable(bool bUnreachable);
    // The operation (by its name in the calls) answers error from now on; None lets it work.
    void Refuse(const std::string& operation, EAdapterError error);

    CAdapterResult ListAdapters(std::vector<CAdapterEntry>& adapters) override;
    CAdapterResult SetStaticAddresses(std::int32_t index,
                                      const std::vector<CStaticAddress>& addresses) override;
    CAdapterResult SetGateways(std::int32_t index,
                               const std::vector<CGatewayEntry>& gateways) override;
    CAdapterResult SetDnsServers(std::int32_t index,
                                 const std::vector<std::string>& servers) override;
    CAdapterResult EnableDhcp(std::int32_t index) override;

private:
    mutable std::mutex m_Lock;
    std::vector<CAdapterEntry> m_Adapters;
    std::vector<CFakeAdapterCall> m_Calls;
    std::map<std::string, EAdapterError> m_Refusals;
    bool m_bUnreachable = false;
    std::int32_t m_nNextIndex = 1;

    // Records the call and finds its adapter; the lock is held. A failure is what the call
    // answers.
    CAdapterResult Begin(CFakeAdapterCall call, CAdapterEntry*& adapter);
};
