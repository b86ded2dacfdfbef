/*
 * Keeps a table of the machine's usable adapters, remembers which one is chosen and tells whether
 * a tester can be reached from it. EnumerateAdapters reads the configuration into a private copy
 * and publishes it together with a change mark, and RefreshIfChanged compares that mark with the
 * watch, the change counter and the clock to decide whether to read again. Selecting a card copies
 * its record, updates the subnet prefixes and saves the choice in the configuration file. Where
 * both are needed, the rebuild lock is taken before the adapter lock; neither mutex is recursive,
 * so methods that lock must be called with the adapter lock free.
 */
#include "netcfg/CAdapterInventory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "common/AddressText.h"
#include "common/ExcludedAdapterWords.h"
#include "common/IniFile.h"
#include "netcfg/AdapterAddressRules.h"
#include "platform/Clock.h"
#include "platform/NetworkAlive.h"

namespace {

// Guards the display callback, which all inventories of the process share.
std::mutex g_DisplayLock;
CAdapterInventory::AdapterTextDisplay& Display() {
    static CAdapterInventory::AdapterTextDisplay display;
    return display;
}

// A list as the diagnostics show it: at most its first four entries, each followed by ';'.
std::string JoinedText(const std::vector<std::string>& texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size() && i < 4; ++i)
        joined += texts[i] + ";";
    return joined;
}

// The configuration as the inventory hands it out: every change made through it is counted, so
// that the kept inventory is old at once, before the system's own report of the change arrives.
class CNotingAdapterConfig final : public IAdapterConfig {
public:
    // The counter belongs to the inventory and is held by reference, so a configuration obtained
    // from AdapterConfig() must not be used for changes after that inventory is gone.
    CNotingAdapterConfig(std::shared_ptr<IAdapterConfig> inner, std::atomic<std::uint64_t>& changes)
        : m_pInner(std::move(inner)), m_Changes(changes) {}

    CAdapterResult ListAdapters(std::vector<CAdapterEntry>& adapters) override {
        return m_pInner->ListAdapters(adapters);
    }
    CAdapterResult SetStaticAddresses(std::int32_t index,
                                      const std::vector<CStaticAddress>& addresses) override {
        return Noted(m_pInner->SetStaticAddresses(index, addresses));
    }
    CAdapterResult SetGateways(std::int32_t index,
                               const std::vector<CGatewayEntry>& gateways) override {
        return Noted(m_pInner->SetGateways(index, gateways));
    }
    CAdapterResult SetDnsServers(std::int32_t index,
                                 const std::vector<std::string>& servers) override {
        return Noted(m_pInner->SetDnsServers(index, servers));
    }
    CAdapterResult EnableDhcp(std::int32_t index) override {
        return Noted(m_pInner->EnableDhcp(index));
    }

private:
    // The argument is evaluated first, so the count rises after the inner call has returned.
    // Failed calls count too, which costs at most one needless rebuild.
    CAdapterResult Noted(CAdapterResult result) {
        m_Changes.fetch_add(1);
        return result;
    }
    std::shared_ptr<IAdapterConfig> m_pInner;
    std::atomic<std::uint64_t>& m_Changes;
};

// An empty prefix matches every text, since zero characters are compared.
bool IsPrefixOf(const char* prefix, const char* text) {
    return std::strncmp(prefix, text, std::strlen(prefix)) == 0;
}

}  // namespace

bool IsExcludedAdapterDescription(const std::string& description) {
    return HasExcludedAdapterWord(description);
}

// Noting runs before m_nChanges is initialised, because that member is declared later. It may bind
// a reference to the counter here but must not read it.
CAdapterInventory::CAdapterInventory(IAdapterInventoryHost* pHost,
                                     std::shared_ptr<IAdapterConfig> config)
    : m_pHost(pHost), m_pConfig(Noting(std::move(config))) {}

CAdapterInventory::~CAdapterInventory() = default;

std::shared_ptr<IAdapterConfig> CAdapterInventory::Noting(std::shared_ptr<IAdapterConfig> config) {
    return std::make_shared<CNotingAdapterConfig>(std::move(config), m_nChanges);
}

void CAdapterInventory::SetAdapterTextDisplay(AdapterTextDisplay display) {
    std::lock_guard<std::mutex> lock(g_DisplayLock);
    Display() = std::move(display);
}

int CAdapterInventory::GetCount() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_nCount;
}

NetCardInfo CAdapterInventory::GetRecordCopy(int index) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (index < 0 || index >= kMaxCards)
        return NetCardInfo{};
    return m_Cards[index];
}

NetCardInfo CAdapterInventory::ChosenCardCopy() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_ChosenCard;
}

std::shared_ptr<IAdapterConfig> CAdapterInventory::AdapterConfig() const {
    std::lock_guard<std::mutex> lock(m_ConfigLock);
    return m_pConfig;
}

void CAdapterInventory::SetAdapterConfig(std::shared_ptr<IAdapterConfig> config) {
    {
        std::lock_guard<std::mutex> lock(m_ConfigLock);
        m_pConfig = Noting(std::move(config));
    }
    // The new configuration is in place before the watch is dropped and the counter raised, so a
    // mark taken before this call no longer matches. Until WatchChanges supplies a new watch,
    // every RefreshIfChanged reads the system again.
    m_bConfigReplaced.store(true);
    m_pWatch.store(nullptr);
    m_nChanges.fetch_add(1);
}

void CAdapterInventory::WatchChanges(IAdapterChangeWatch* pWatch) {
    m_pWatch.store(pWatch);
    // Raising the counter makes earlier marks old even when the same watch is set again. The
    // pointer is borrowed, so the watch must stay alive until it is replaced here or dropped.
    m_nChanges.fetch_add(1);
}

CAdapterChangeMark CAdapterInventory::ChangeMark() const {
    CAdapterChangeMark mark;
    mark.bValid = true;
    mark.pWatch = m_pWatch.load();
    // A mark taken without a watch gets generation 0, but it cannot pass IsUnchangedSince, which
    // needs a watch equal to the marked one.
    mark.nGeneration = mark.pWatch ? mark.pWatch->Generation() : 0;
    mark.nChanges = m_nChanges.load();
    mark.nTick = platform::TickCount();
    return mark;
}

bool CAdapterInventory::IsUnchangedSince(const CAdapterChangeMark& mark) const {
    IAdapterChangeWatch* pWatch = m_pWatch.load();
    // The null test must stay ahead of the calls through pWatch. With a limit of 30000 ms, a mark
    // 29999 ms old still counts and one 30000 ms old does not.
    return mark.bValid && pWatch && pWatch == mark.pWatch && pWatch->IsWatching() &&
           pWatch->Generation() == mark.nGeneration && m_nChanges.load() == mark.nChanges &&
           platform::TickCount() - mark.nTick < kKeptAtMostMs;
}

bool CAdapterInventory::IsKeptCurrent() const {
    CAdapterChangeMark kept;
    {
        // The mark is copied out so that the watch is not called while the adapter lock is held.
        std::lock_guard<std::mutex> lock(m_Lock);
        kept = m_Kept;
    }
    return IsUnchangedSince(kept);
}

int CAdapterInventory::RefreshIfChanged() {
    return IsKeptCurrent() ? 0 : EnumerateAdapters();
}

int CAdapterInventory::EnumerateAdapters() {
    std::lock_guard<std::mutex> rebuild(m_RebuildLock);
    // What the rebuild will be current to, taken before the system is asked: a change reported
    // while it reads makes the result old again.
    const CAdapterChangeMark kept = ChangeMark();
    std::vector<CAdapterEntry> adapters;
    // Any other failure reads as a machine without adapters.
    if (AdapterConfig()->ListAdapters(adapters).error == EAdapterError::Unreachable) {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The cards and the count stay, but the mark is made invalid so that the next
        // RefreshIfChanged asks the system again.
        m_Kept.bValid = false;
        return kUnreachable;
    }

    // The rebuild works on a copy, so readers are never held up by the configuration service;
    // positions past the new count keep what they held, as the inventory always has.
    NetCardInfo cards[kMaxCards];
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::copy(std::begin(m_Cards), std::end(m_Cards), std::begin(cards));
    }
    int count = 0;
    int result = kAllRead;
    for (const CAdapterEntry& adapter : adapters) {
        // count stays below kMaxCards at this point, because the loop ends as soon as it reaches
        // that number.
        NetCardInfo& slot = cards[count];
        CopyCardText(slot.description, adapter.strDescription);
        if (IsExcludedAdapterDescription(slot.description))
            continue;  // the same slot serves the next adapter
        CopyCardText(slot.settingId, adapter.strSettingId);
        // A link without a MAC leaves the bytes the slot held.
        if (adapter.mac)
            std::memcpy(slot.mac, adapter.mac->data(), 6);

        // A card seen twice (its packet-scheduler entry after it) is one adapter: the later
        // entry's identity and addresses win.
        NetCardInfo* target = &slot;
        bool merged = false;
        if (count > 0) {
            NetCardInfo& previous = cards[count - 1];
            // Only the last kept card is compared, so a duplicate has to follow its card, with
            // nothing but excluded entries between. For example, "Card A" followed by "Card A -
            // Scheduler" with the same MAC becomes one record that keeps the description "Card A"
            // and takes the second entry's setting id and addresses.
            if (IsPrefixOf(previous.description, slot.description) &&
                std::memcmp(previous.mac, slot.mac, 6) == 0) {
                std::memcpy(previous.settingId, slot.settingId, sizeof(previous.settingId));
                target = &previous;
                merged = true;
            }
        }
        ParseAddressList(adapter.addresses, target->addresses);
        ParseAddressList(adapter.gateways, target->gateways);
        ParseAddressList(adapter.masks, target->masks);
        target->dhcpEnabled = adapter.bDhcpEnabled ? -1 : 0;
        // A merged entry skips the increment, so its slot is used again by the next adapter. The
        // tenth card takes count from 9 to 10 and ends the loop with kInventoryFull, even if no
        // adapter was left to read.
        if (!merged && ++count == kMaxCards) {
            result = kInventoryFull;
            break;
        }
    }
    {
        // Records, count and mark are published under one hold of the lock, so a reader does not
        // meet a new count with old records.
        std::lock_guard<std::mutex> lock(m_Lock);
        std::copy(std::begin(cards), std::end(cards), std::begin(m_Cards));
        m_nCount = count;
        m_Kept = kept;
    }
    // The adapter lock is free here, but the rebuild lock is still held, so the host must not
    // start another rebuild from this call.
    if (count == 0 && m_pHost)
        m_pHost->FillInventoryFallback();
    return result;
}

void CAdapterInventory::WriteSubnetPrefix(const NetCardInfo& card) {
    for (int i = 0; i < 4; ++i)
        std::memcpy(m_SubnetPrefix.data() + 3 * i, card.addresses[i], 3);
    m_SubnetPrefix[12] = 0;
}

NetCardInfo CAdapterInventory::GetAdapterRecord(int index) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // The limit is the table size and not m_nCount, so a position past the count returns whatever
    // that slot still holds.
    if (index < 0 || index >= kMaxCards)
        return m_Cards[0];
    WriteSubnetPrefix(m_Cards[index]);
    return m_Cards[index];
}

int CAdapterInventory::SelectAdapter(bool refresh, int index) {
    // The result is not looked at: when the system is unreachable, the selection is made from the
    // records already held.
    if (refresh)
        EnumerateAdapters();
    if (index < 0)
        return 0;
    NetCardInfo card = GetAdapterRecord(index);
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_ChosenCard = card;
    }
    SaveSelection(index, card);
    return 1;
}

void CAdapterInventory::SaveSelection(int index, const NetCardInfo& card) {
    const std::string ip = FormatIp(std::span<const std::uint8_t, 4>(card.addresses[0], 4));
    {
        // The same keys as last time, and nothing written since: the file already says so.
        std::lock_guard<std::mutex> lock(m_Lock);
        if (m_Saved.bValid && m_Saved.nIndex == index &&
            m_Saved.strDescription == card.description && m_Saved.strIp == ip &&
            m_Saved.nWriteCount == ConfigWriteCount())
            return;
        // Cleared before writing, so if a write throws, the next call does not take the keys as
        // saved.
        m_Saved.bValid = false;
    }
    const std::uint64_t before = ConfigWriteCount();
    CIniFile ini(GetConfigFilePath());
    ini.WriteInt(kSectionNetCard, "NetCardSelect", index);
    ini.WriteString(kSectionNetCard, "NetCardName", card.description);
    ini.WriteString(kSectionNetCard, "NetCardIP", ip);
    // Kept only when no other write came in between, which might have been to these keys.
    const std::uint64_t after = ConfigWriteCount();
    // The 3 stands for the three writes above and must change with them. If the count was 7
    // before, 10 afterwards means nobody else wrote, while 11 leaves the selection invalid and the
    // next call writes again.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Saved = {after == before + 3, index, card.description, ip, after};
}

int CAdapterInventory::ReselectChosenAdapter() {
    // If the refresh finds the system unreachable, the search below runs on the inventory kept
    // from before.
    RefreshIfChanged();
    NetCardInfo card;
    int position = -1;
    bool chosenBefore = false;
    {
        // Found and taken under one hold of the lock, so a rebuild in between cannot hand over
        // another card's record.
        std::lock_guard<std::mutex> lock(m_Lock);
        NetCardInfo& chosen = m_ChosenCard;
        // An empty setting id marks that no card has been chosen yet.
        chosenBefore = chosen.settingId[0] != '\0';
        if (chosenBefore) {
            for (int i = 0; i < m_nCount && position < 0; ++i)
                if (std::strncmp(m_Cards[i].settingId, chosen.settingId,
                                 sizeof(chosen.settingId)) == 0)
                    position = i;
            if (position < 0)
                return -1;
            // Prefixes and chosen record change under the same hold of the lock, so the two
            // describe the same card. The local copy lets SaveSelection run after the lock is
            // released, since it takes the lock itself.
            WriteSubnetPrefix(m_Cards[position]);
            chosen = m_Cards[position];
            card = chosen;
        }
    }
    if (!chosenBefore) {
        // Nothing chosen yet: the position the callers set.
        position = m_nSelectedPosition.load();
        // No second refresh is needed, as one was just made. A negative position makes
        // SelectAdapter return 0 and becomes -1 here.
        return SelectAdapter(false, position) == 1 ? position : -1;
    }
    m_nSelectedPosition.store(position);
    SaveSelection(position, card);
    return position;
}

std::string CAdapterInventory::ShowAllAdaptersText(int* pResult) {
    // Holding the rebuild lock keeps the count from being cleared in the middle of a rebuild.
    std::lock_guard<std::mutex> rebuild(m_RebuildLock);
    std::vector<CAdapterEntry> adapters;
    if (AdapterConfig()->ListAdapters(adapters).error == EAdapterError::Unreachable) {
        if (pResult)
            *pResult = kUnreachable;
        return {};
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_nCount = 0;
    }
    std::string text;
    char line[64];
    int n = 0;
    // The exclusion by description is not applied here, so wireless and virtual adapters are
    // listed and numbered as well. A read failure other than Unreachable is not told apart and
    // lists whatever entries were delivered.
    for (const CAdapterEntry& adapter : adapters) {
        std::snprintf(line, sizeof(line), "\r\n网卡%d:\r\n", ++n);
        text += line;
        // Texts of unknown length are appended to the string directly; the 64-byte buffer serves
        // only the short lines with a number.
        text += "Description:" + adapter.strDescription + "\r\n";
        text += "SettingID:" + adapter.strSettingId + "\r\n";
        text += "MACAddress:" + (adapter.mac ? AdapterMacText(*adapter.mac) : "") + "\r\n";
        text += "AllIPAddress:" + JoinedText(adapter.addresses) + "\r\n";
        text += "DefaultIPGateway:" + JoinedText(adapter.gateways) + "\r\n";
        text += "IPSubnet:" + JoinedText(adapter.masks) + "\r\n";
        std::snprintf(line, sizeof(line), "DHCPEnable:%d\r\n", adapter.bDhcpEnabled ? -1 : 0);
        text += line;
    }
    if (pResult)
        *pResult = kAllRead;
    return text;
}

int CAdapterInventory::ShowAllAdapters() {
    int result = kUnreachable;
    std::string text = ShowAllAdaptersText(&result);
    if (result == kUnreachable)
        return result;
    AdapterTextDisplay display;
    {
        std::lock_guard<std::mutex> lock(g_DisplayLock);
        // The callback is copied and then called without the lock, because it may block until the
        // operator closes the window and SetAdapterTextDisplay would wait all that time.
        display = Display();
    }
    if (display)
        display(text);
    return result;
}

int CAdapterInventory::GetNetworkAliveState() {
    std::uint32_t flags = 0;
    if (!platform::IsNetworkAlive(flags))
        return kNoConnection;
    // Each later flag replaces the earlier one.
    int state = kNoConnection;
    // With both the LAN and WAN flags set the result is kWan. An alive network with none of the
    // three flags still gives kNoConnection.
    if (flags & platform::kNetworkAliveLan)
        state = kLan;
    if (flags & platform::kNetworkAliveWan)
        state = kWan;
    if (flags & platform::kNetworkAliveAol)
        state = kAol;
    return state;
}

int CAdapterInventory::IsTesterInCardSubnet(const NetCardInfo& card, const std::uint8_t tester[4],
                                            const std::uint8_t mask[4]) {
    // A first byte of 0 in the first address or mask is taken as not configured, which leaves
    // nothing to compare and asks for no change.
    if (card.addresses[0][0] == 0 || card.masks[0][0] == 0)
        return 1;
    for (int i = 0; i < 4; ++i) {
        // The card's mask must be the tester's own: the same subnet under another mask counts
        // as unreachable, since the tester would not answer across it.
        if (std::memcmp(card.masks[i], mask, 4) != 0)
            continue;
        bool same = true;
        for (int b = 0; b < 4; ++b)
            if ((card.addresses[i][b] & card.masks[i][b]) != (tester[b] & card.masks[i][b]))
                same = false;
        if (same)
            return 1;
    }
    return 0;
}

int CAdapterInventory::IsTesterInAdapterSubnet() const {
    if (!m_pHost)
        return 1;
    std::uint8_t address[4] = {};
    std::uint8_t mask[4] = {};
    m_pHost->CurrentTesterSubnet(address, mask);
    return IsTesterInAdapterSubnet(address, mask);
}

int CAdapterInventory::IsTesterInAdapterSubnet(const std::uint8_t tester[4],
                                               const std::uint8_t mask[4]) const {
    // The chosen card's own record, wherever it sits now; by position only while none is chosen.
    NetCardInfo card = ChosenCardCopy();
    if (card.settingId[0] == '\0') {
        const int index = m_nSelectedPosition.load();
        // A position outside the table counts as nothing to compare, so the answer is 1 and no
        // change is asked for.
        if (index < 0 || index >= kMaxCards)
            return 1;
        card = GetRecordCopy(index);
    }
    return IsTesterInCardSubnet(card, tester, mask);
}
