#pragma once
// Adapter inventory: up to ten usable cards and the chosen one's copy in the engine.
#include <cstdint>
#include <mutex>
#include <string>

#include "netcfg/NetCardInfo.h"

class CWinpcapCapture;

class CNetAnalysis {
public:
    static constexpr int kMaxCards = 10;

    explicit CNetAnalysis(CWinpcapCapture* pEngine) : m_pEngine(pEngine) {}
    ~CNetAnalysis();
    CNetAnalysis(const CNetAnalysis&) = delete;
    CNetAnalysis& operator=(const CNetAnalysis&) = delete;

    int EnumerateAdapters();
    NetCardInfo GetAdapterRecord(int index);
    int SelectAdapter(bool refresh, int index);
    std::string ShowAllAdaptersText(int* pResult);
    int ShowAllAdapters();
    int GetNetworkAliveState();
    static bool IsTesterInAdapterSubnet(const NetCardInfo& card, const std::uint8_t ip[4]);

    // Copy of the inventory taken under the adapter lock.
    int GetCount() const;
    NetCardInfo GetRecordCopy(int index) const;

    // The adapter lock guards the inventory, the chosen adapter and the subnet prefixes.
    std::mutex& Lock() const { return m_Lock; }
    int m_nCount = 0;
    NetCardInfo m_Cards[kMaxCards];

private:
    friend class CWinpcapCapture;
    CWinpcapCapture* m_pEngine;
    mutable std::mutex m_Lock;
};
