#pragma once
// Adapter inventory: up to ten usable cards and the chosen one's copy in the engine.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "netcfg/NetCardInfo.h"

class CEngine;

class CAdapterInventory {
public:
    static constexpr int kMaxCards = 10;

    // Results of EnumerateAdapters.
    static constexpr int kUnreachable = -1;
    static constexpr int kAllRead = -2;
    static constexpr int kInventoryFull = 1;

    // GetNetworkAliveState.
    static constexpr int kNoConnection = 0;
    static constexpr int kLan = 1;
    static constexpr int kWan = 2;
    static constexpr int kAol = 3;

    explicit CAdapterInventory(CEngine* pEngine) : m_pEngine(pEngine) {}
    ~CAdapterInventory();
    CAdapterInventory(const CAdapterInventory&) = delete;
    CAdapterInventory& operator=(const CAdapterInventory&) = delete;

    // Rebuilds the inventory: -1 unreachable (inventory untouched), -2 every adapter read, 1 full.
    int EnumerateAdapters();
    // The record at index (0..9) after writing its subnet prefixes into the engine; record 0 with
    // nothing written for any other index.
    NetCardInfo GetAdapterRecord(int index);
    // Makes the record the engine's chosen adapter and saves it in NETCARD; 0 for a negative
    // index. A refused configuration write raises CIniFileException.
    int SelectAdapter(bool refresh, int index);
    // Rebuilds the inventory and selects the engine's chosen card again wherever it now sits,
    // found by its setting id: positions move as cards come and go. The engine's
    // m_nSelectedAdapter follows it. Returns its position, or -1 when the card is gone (the
    // engine keeps its last record and NETCARD is left alone). Without a chosen card yet, the
    // record at m_nSelectedAdapter is selected. A refused configuration write raises
    // CIniFileException.
    int ReselectChosenAdapter();
    // The diagnostics text about every IP-enabled adapter; *pResult is -1 when unreachable
    // (empty text), else -2. Empties the inventory's count, as showing it does.
    std::string ShowAllAdaptersText(int* pResult);
    // Shows that text through the display the UI set; -1 unreachable, else -2.
    int ShowAllAdapters();
    // 0 no connection, 1 LAN, 2 WAN, 3 AOL.
    int GetNetworkAliveState();
    // 1 when the engine's current tester (address and mask of m_TesterState) lies in one of the
    // selected record's subnets, or there is nothing to compare; 0 when a change is needed.
    int IsTesterInAdapterSubnet() const;
    // The same test on a given record, tester address and mask.
    static int IsTesterInCardSubnet(const NetCardInfo& card, const std::uint8_t tester[4],
                                    const std::uint8_t mask[4]);

    // Copy of the inventory taken under the adapter lock.
    int GetCount() const;
    NetCardInfo GetRecordCopy(int index) const;

    // The adapter lock guards the inventory, the chosen adapter and the subnet prefixes.
    std::mutex& Lock() const { return m_Lock; }
    int m_nCount = 0;
    NetCardInfo m_Cards[kMaxCards];

    // Where ShowAllAdapters shows its text; the UI sets a modal, scrollable message window. The
    // call blocks until the operator closes it. Without a display nothing is shown.
    using AdapterTextDisplay = std::function<void(const std::string& text)>;
    static void SetAdapterTextDisplay(AdapterTextDisplay display);

private:
    friend class CEngine;
    CEngine* m_pEngine;
    mutable std::mutex m_Lock;
    // One rebuild at a time; held while the provider is asked, so never the adapter lock.
    std::mutex m_RebuildLock;

    // NETCARD keys of a selection: the position, the description and the first address.
    static void SaveSelection(int index, const NetCardInfo& card);
    // Writes the chosen record's subnet prefixes into the engine; the adapter lock is held.
    void WriteSubnetPrefix(const NetCardInfo& card);
};

// True when the description names a kind the inventory leaves out (wireless or virtual).
bool IsExcludedAdapterDescription(const std::string& description);
