#include "netcfg/CAdapterInventory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <span>

#include "app/CTolvarControlApp.h"
#include "common/AddressText.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "netcfg/ArdoLibWMI.h"
#include "netcfg/CNetAdpCfgObjWMI.h"
#include "platform/NetworkAlive.h"

using ArdoLib::CInitWMI;
using ArdoLib::Failed;

namespace {

constexpr std::int32_t kQueryFlags = ArdoLib::kFlagForwardOnly | ArdoLib::kFlagReturnImmediately;

// The bound tester's published record: address, then mask.
constexpr std::size_t kTesterStateAddress = 0;
constexpr std::size_t kTesterStateMask = 4;

std::mutex g_DisplayLock;
CAdapterInventory::AdapterTextDisplay& Display() {
    static CAdapterInventory::AdapterTextDisplay display;
    return display;
}

// A property as text; an unreadable or null one counts as empty.
std::string ReadText(const CNetAdpCfgObjWMI& adapter, const char* name) {
    std::string text;
    adapter.GetStringValue(name, text);
    return text;
}

// "DHCPEnabled": -1 for true, 0 for false, unreadable or not a boolean.
std::int32_t ReadDhcpFlag(const CNetAdpCfgObjWMI& adapter) {
    ArdoLib::WbemValue value;
    if (Failed(adapter.Get("DHCPEnabled", value)))
        return 0;
    const bool* flag = std::get_if<bool>(&value);
    return (flag && *flag) ? -1 : 0;
}

bool IsPrefixOf(const char* prefix, const char* text) {
    return std::strncmp(prefix, text, std::strlen(prefix)) == 0;
}

}  // namespace

bool IsExcludedAdapterDescription(const std::string& description) {
    for (const char* word : {"Wireless", "Virtual", "无线"})
        if (description.find(word) != std::string::npos)
            return true;
    return false;
}

CAdapterInventory::~CAdapterInventory() {
    // The application's pointer must not outlive the object it points at.
    CAdapterInventory* self = this;
    TheApp().m_pAdapterInventory.compare_exchange_strong(self, nullptr);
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

int CAdapterInventory::EnumerateAdapters() {
    std::lock_guard<std::mutex> rebuild(m_RebuildLock);
    CInitWMI wmi;
    if (Failed(wmi.Connect()))
        return kUnreachable;

    // The rebuild works on a copy, so readers are never held up by the provider; positions past
    // the new count keep what they held, as the inventory always has.
    NetCardInfo cards[kMaxCards];
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::copy(std::begin(m_Cards), std::end(m_Cards), std::begin(cards));
    }
    int count = 0;
    int result = kAllRead;
    wmi.ExecAdapterQuery(kQueryFlags);
    CNetAdpCfgObjWMI adapter;
    while (!Failed(wmi.Next(adapter, ArdoLib::kWbemInfinite, 1))) {
        NetCardInfo& slot = cards[count];
        CopyCardText(slot.description, ReadText(adapter, "Description"));
        if (IsExcludedAdapterDescription(slot.description))
            continue;  // the same slot serves the next adapter
        CopyCardText(slot.settingId, ReadText(adapter, "SettingID"));
        ParseAddressText(ReadText(adapter, "MACAddress"), std::span<std::uint8_t>(slot.mac, 6));

        // A card seen twice (its packet-scheduler entry after it) is one adapter: the later
        // entry's identity and addresses win.
        NetCardInfo* target = &slot;
        bool merged = false;
        if (count > 0) {
            NetCardInfo& previous = cards[count - 1];
            if (IsPrefixOf(previous.description, slot.description) &&
                std::memcmp(previous.mac, slot.mac, 6) == 0) {
                std::memcpy(previous.settingId, slot.settingId, sizeof(previous.settingId));
                target = &previous;
                merged = true;
            }
        }
        ParseAddressList(ReadText(adapter, "IPAddress"), target->addresses);
        ParseAddressList(ReadText(adapter, "DefaultIPGateway"), target->gateways);
        ParseAddressList(ReadText(adapter, "IPSubnet"), target->masks);
        target->dhcpEnabled = ReadDhcpFlag(adapter);
        if (!merged && ++count == kMaxCards) {
            result = kInventoryFull;
            break;
        }
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::copy(std::begin(cards), std::end(cards), std::begin(m_Cards));
        m_nCount = count;
    }
    if (count == 0 && m_pEngine)
        m_pEngine->FillInventoryFromDevices();
    return result;
}

void CAdapterInventory::WriteSubnetPrefix(const NetCardInfo& card) {
    if (!m_pEngine)
        return;
    std::array<std::uint8_t, 13>& prefix = m_pEngine->m_SubnetPrefix;
    for (int i = 0; i < 4; ++i)
        std::memcpy(prefix.data() + 3 * i, card.addresses[i], 3);
    prefix[12] = 0;
}

NetCardInfo CAdapterInventory::GetAdapterRecord(int index) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (index < 0 || index >= kMaxCards)
        return m_Cards[0];
    WriteSubnetPrefix(m_Cards[index]);
    return m_Cards[index];
}

int CAdapterInventory::SelectAdapter(bool refresh, int index) {
    if (refresh)
        EnumerateAdapters();
    if (index < 0)
        return 0;
    NetCardInfo card = GetAdapterRecord(index);
    if (m_pEngine) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_pEngine->m_CurrentAdapter = card;
    }
    SaveSelection(index, card);
    return 1;
}

void CAdapterInventory::SaveSelection(int index, const NetCardInfo& card) {
    CIniFile ini(GetConfigFilePath());
    ini.WriteInt(kSectionNetCard, "NetCardSelect", index);
    ini.WriteString(kSectionNetCard, "NetCardName", card.description);
    ini.WriteString(kSectionNetCard, "NetCardIP",
                    FormatIp(std::span<const std::uint8_t, 4>(card.addresses[0], 4)));
}

int CAdapterInventory::ReselectChosenAdapter() {
    EnumerateAdapters();
    if (!m_pEngine)
        return -1;
    NetCardInfo card;
    int position = -1;
    bool chosenBefore = false;
    {
        // Found and taken under one hold of the lock, so a rebuild in between cannot hand over
        // another card's record.
        std::lock_guard<std::mutex> lock(m_Lock);
        NetCardInfo& chosen = m_pEngine->m_CurrentAdapter;
        chosenBefore = chosen.settingId[0] != '\0';
        if (chosenBefore) {
            for (int i = 0; i < m_nCount && position < 0; ++i)
                if (std::strncmp(m_Cards[i].settingId, chosen.settingId,
                                 sizeof(chosen.settingId)) == 0)
                    position = i;
            if (position < 0)
                return -1;
            WriteSubnetPrefix(m_Cards[position]);
            chosen = m_Cards[position];
            card = chosen;
        }
    }
    if (!chosenBefore) {
        // Nothing chosen yet: the position the callers set.
        position = m_pEngine->m_nSelectedAdapter.load();
        return SelectAdapter(false, position) == 1 ? position : -1;
    }
    m_pEngine->m_nSelectedAdapter.store(position);
    SaveSelection(position, card);
    return position;
}

std::string CAdapterInventory::ShowAllAdaptersText(int* pResult) {
    std::lock_guard<std::mutex> rebuild(m_RebuildLock);
    CInitWMI wmi;
    if (Failed(wmi.Connect())) {
        if (pResult)
            *pResult = kUnreachable;
        return {};
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_nCount = 0;
    }
    std::string text;
    wmi.ExecAdapterQuery(kQueryFlags);
    CNetAdpCfgObjWMI adapter;
    char line[64];
    for (int n = 1; !Failed(wmi.Next(adapter, ArdoLib::kWbemInfinite, 1)); ++n) {
        std::snprintf(line, sizeof(line), "\r\n网卡%d:\r\n", n);
        text += line;
        text += "Description:" + ReadText(adapter, "Description") + "\r\n";
        text += "SettingID:" + ReadText(adapter, "SettingID") + "\r\n";
        text += "MACAddress:" + ReadText(adapter, "MACAddress") + "\r\n";
        text += "AllIPAddress:" + ReadText(adapter, "IPAddress") + "\r\n";
        text += "DefaultIPGateway:" + ReadText(adapter, "DefaultIPGateway") + "\r\n";
        text += "IPSubnet:" + ReadText(adapter, "IPSubnet") + "\r\n";
        std::snprintf(line, sizeof(line), "DHCPEnable:%d\r\n", ReadDhcpFlag(adapter));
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
    if (!m_pEngine)
        return 1;
    // The chosen card's own record, wherever it sits now; by position only while none is chosen.
    NetCardInfo card = m_pEngine->CurrentAdapterCopy();
    if (card.settingId[0] == '\0') {
        const int index = m_pEngine->m_nSelectedAdapter.load();
        if (index < 0 || index >= kMaxCards)
            return 1;
        card = GetRecordCopy(index);
    }
    std::array<std::uint8_t, 19> state = m_pEngine->TesterStateCopy();
    return IsTesterInCardSubnet(card, state.data() + kTesterStateAddress,
                                state.data() + kTesterStateMask);
}
