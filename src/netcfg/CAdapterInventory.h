#pragma once
// Adapter inventory: up to ten usable cards, the chosen one's record and its subnet prefixes.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "netcfg/IAdapterChangeWatch.h"
#include "netcfg/IAdapterConfig.h"
#include "netcfg/IAdapterInventoryHost.h"
#include "netcfg/NetCardInfo.h"

// Where the adapters' changes stood at one moment: a copy read then is current while nothing
// changed since (CAdapterInventory::IsUnchangedSince).
struct CAdapterChangeMark {
    bool bValid = false;
    IAdapterChangeWatch* pWatch = nullptr;
    std::uint64_t nGeneration = 0;
    std::uint64_t nChanges = 0;
    std::uint64_t nTick = 0;
};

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

    // A kept inventory is read from the system again at least this often, watched or not.
    static constexpr std::uint64_t kKeptAtMostMs = 30000;

    // pHost may be null (nothing to fall back on, no tester to compare with).
    explicit CAdapterInventory(
        IAdapterInventoryHost* pHost,
        std::shared_ptr<IAdapterConfig> config = CreatePlatformAdapterConfig());
    ~CAdapterInventory();
    CAdapterInventory(const CAdapterInventory&) = delete;
    CAdapterInventory& operator=(const CAdapterInventory&) = delete;

    // Rebuilds the inventory: -1 unreachable (inventory untouched), -2 every adapter read, 1 full.
    int EnumerateAdapters();
    // Rebuilds it only when it may be old: nothing watches the adapters, the watch saw a change
    // or a change was made through AdapterConfig() since the last rebuild, or the last one is
    // kKeptAtMostMs old. 0 when the kept inventory stands, else what EnumerateAdapters returns.
    int RefreshIfChanged();
    // Whether the kept inventory is still what the system would say (see RefreshIfChanged).
    bool IsKeptCurrent() const;
    // The mark of now, and whether nothing changed since a mark: a watch watches, it is the
    // same one, it saw no change, none was made through AdapterConfig(), and the mark is less
    // than kKeptAtMostMs old. A caller keeping its own reading of the adapters takes a mark
    // before it reads.
    CAdapterChangeMark ChangeMark() const;
    bool IsUnchangedSince(const CAdapterChangeMark& mark) const;
    // The watch that tells of changes to the adapters of the current configuration; null stops
    // relying on one. Replacing the configuration drops the watch: it watched the other one.
    void WatchChanges(IAdapterChangeWatch* pWatch);
    bool IsConfigReplaced() const { return m_bConfigReplaced.load(); }
    // The record at index (0..9) after making its subnet prefixes the current ones; record 0
    // with nothing written for any other index.
    NetCardInfo GetAdapterRecord(int index);
    // Makes the record the chosen adapter and saves it in NETCARD; 0 for a negative index. A
    // refused configuration write raises CIniFileException.
    int SelectAdapter(bool refresh, int index);
    // Refreshes the inventory when it changed (RefreshIfChanged) and selects the chosen card
    // again wherever it now sits, found by its setting id: positions move as cards come and go.
    // m_nSelectedPosition follows it. Returns its position, or -1 when the card is gone (the last
    // record stays chosen and NETCARD is left alone). Without a chosen card yet, the record at
    // m_nSelectedPosition is selected. A refused configuration write raises CIniFileException.
    int ReselectChosenAdapter();
    // The diagnostics text about every IP-enabled adapter; *pResult is -1 when unreachable
    // (empty text), else -2. Empties the inventory's count, as showing it does.
    std::string ShowAllAdaptersText(int* pResult);
    // Shows that text through the display the UI set; -1 unreachable, else -2.
    int ShowAllAdapters();
    // 0 no connection, 1 LAN, 2 WAN, 3 AOL.
    int GetNetworkAliveState();
    // 1 when the host's current tester lies in one of the chosen card's subnets, or there is
    // nothing to compare; 0 when a change is needed.
    int IsTesterInAdapterSubnet() const;
    // The same for a given tester address and mask (a tester other than the host's current one).
    int IsTesterInAdapterSubnet(const std::uint8_t tester[4], const std::uint8_t mask[4]) const;
    // The same test on a given record, tester address and mask.
    static int IsTesterInCardSubnet(const NetCardInfo& card, const std::uint8_t tester[4],
                                    const std::uint8_t mask[4]);

    // Copy of the inventory taken under the adapter lock.
    int GetCount() const;
    NetCardInfo GetRecordCopy(int index) const;
    NetCardInfo ChosenCardCopy() const;

    // Where the adapters are read and changed; tests put a fake in. A change made through it
    // makes the kept inventory old.
    std::shared_ptr<IAdapterConfig> AdapterConfig() const;
    void SetAdapterConfig(std::shared_ptr<IAdapterConfig> config);

    // The adapter lock guards the inventory, the chosen card and the subnet prefixes.
    std::mutex& Lock() const { return m_Lock; }
    int m_nCount = 0;
    NetCardInfo m_Cards[kMaxCards];
    NetCardInfo m_ChosenCard;
    // The first three bytes of each of the chosen card's four addresses, then a zero: how the
    // capture tells which of the card's subnets a frame came from.
    std::array<std::uint8_t, 13> m_SubnetPrefix{};
    // The position the callers chose (the card list, the start-up choice, the binding).
    std::atomic<int> m_nSelectedPosition{0};

    // Where ShowAllAdapters shows its text; the UI sets a modal, scrollable message window. The
    // call blocks until the operator closes it. Without a display nothing is shown.
    using AdapterTextDisplay = std::function<void(const std::string& text)>;
    static void SetAdapterTextDisplay(AdapterTextDisplay display);

private:
    IAdapterInventoryHost* m_pHost;
    mutable std::mutex m_ConfigLock;  // guards m_pConfig only
    std::shared_ptr<IAdapterConfig> m_pConfig;
    mutable std::mutex m_Lock;
    // One rebuild at a time; held while the provider is asked, so never the adapter lock.
    std::mutex m_RebuildLock;

    // Changes made through AdapterConfig(), counted.
    std::atomic<std::uint64_t> m_nChanges{0};
    std::atomic<IAdapterChangeWatch*> m_pWatch{nullptr};
    std::atomic<bool> m_bConfigReplaced{false};
    // Where the changes stood when the last rebuild began (under m_Lock).
    CAdapterChangeMark m_Kept;
    // The NETCARD keys this inventory wrote last and the process's write count after them
    // (under m_Lock): the same keys again are not written while nothing else was.
    struct CSavedSelection {
        bool bValid = false;
        int nIndex = 0;
        std::string strDescription;
        std::string strIp;
        std::uint64_t nWriteCount = 0;
    } m_Saved;

    std::shared_ptr<IAdapterConfig> Noting(std::shared_ptr<IAdapterConfig> config);
    // NETCARD keys of a selection: the position, the description and the first address.
    void SaveSelection(int index, const NetCardInfo& card);
    // Makes the record's subnet prefixes the current ones; the adapter lock is held.
    void WriteSubnetPrefix(const NetCardInfo& card);
};

// True when the description names a kind the inventory leaves out (wireless or virtual).
bool IsExcludedAdapterDescription(const std::string& description);
