// Binding and reachability: which card the engine uses, which tester is bound for the test program,
// and how a tester is told to move into the PC's subnet.
#include <algorithm>
#include <cstring>

#include "common/AddressText.h"
#include "common/ExcludedAdapterWords.h"
#include "common/IniFile.h"
#include "common/RunState.h"
#include "common/TesterAddresses.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "platform/NetInterfaces.h"
#include "tester/ITestProgramLink.h"
#include "tester/ITesterAccess.h"
#include "wire/LinkArea.h"
#include "wire/TesterState.h"

namespace {

using testerstate::kGateway;
using testerstate::kIp;
using testerstate::kMask;

using Ip = std::array<std::uint8_t, 4>;
using Mac = std::array<std::uint8_t, 6>;

Ip IpOf(const std::uint8_t (&bytes)[4]) {
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

// Writes the keys in order. The first refused write ends the group: earlier keys stay written,
// later ones are not tried, and one report is made. The exception does not leave this function.
void WriteConfigGroup(const std::initializer_list<std::pair<const char*, std::string>>& keys,
                      const char* section) {
    try {
        CIniFile ini(GetConfigFilePath());
        for (const auto& [key, value] : keys)
            ini.WriteString(section, key, value);
    } catch (const CIniFileException& e) {
        ReportConfigWriteFailure(e);
    }
}

}  // namespace

CTesterState CEngine::TesterStateCopy() const {
    return m_Tables.PublishedRecord();
}

NetCardInfo CEngine::CurrentAdapterCopy() const {
    // The inventory's lock also guards m_CurrentAdapter. Callers work on the copy, so they do not
    // hold the lock while they send or bind.
    std::lock_guard<std::mutex> lock(m_AdapterInventory.Lock());
    return m_CurrentAdapter;
}

void CEngine::ResolveNeighbour(const std::array<std::uint8_t, 4>& ip) {
    platform::TriggerNeighbourResolution(ip.data());
}

// Finds the lowest host number from 2 to 254 whose state in the first address's row is 0 and which
// is not the PC's own, or -1 when there is none. With the PC at host 2 and host 3 marked, the
// result is 4. It takes the inventory's lock itself, so it must not be called with that lock held.
int CEngine::FreeHostNumber() const {
    std::lock_guard<std::mutex> lock(m_AdapterInventory.Lock());
    const std::uint8_t own = m_CurrentAdapter.addresses[0][3];
    for (int host = 2; host <= 254; ++host)
        if (m_AddrState[0][host] == 0 && host != own)
            return host;
    return -1;
}

std::array<std::uint8_t, 6> CEngine::MacOf(const CRelayDevice& record) {
    // Starts zeroed because the parser leaves the target alone for a text it cannot read.
    Mac mac{};
    ParseAddressText(record.m_strMac, mac);
    return mac;
}

// The single path by which a binding takes effect: connect address, published record, neighbour
// entry, tester channel and device list. With a record, the record's address is used for the
// connect address and the address argument may be empty. pMac may be null when the caller has no
// MAC to hand over.
void CEngine::BindTester(CRunState& run, const std::string& address, const CRelayDevice* pRecord,
                         const std::array<std::uint8_t, 6>* pMac) {
    run.SetConnectIP(pRecord ? pRecord->m_strIP : address);
    const CPublication publication = m_Tables.Publish(address, pRecord, pMac);
    // Resolution is triggered only after publishing, because the publication tells whether the MAC
    // changed and which address is now in force.
    if (publication.bMacChanged && publication.published != Ip{})
        ResolveNeighbour(publication.published);

    // The publisher never writes 0.0.0.0.
    if (ITesterAccess* pTesters = TesterAccess())
        pTesters->WriteDeviceIP(FormatIp(publication.published));
    IViewBridge* pView = ViewBridge();
    if (pView && publication.published != publication.before && pView->DeviceListExists())
        pView->MarkDeviceChanged();
}

// ---- RefreshBinding's steps ----

bool CEngine::ChooseSavedCard() {
    // NetCardSelect only shows that a card was saved; its index is not used to find it. The card
    // is found by MAC, since an index may mean another card after the adapters change.
    if (ReadConfigValue(kSectionNetCard, "NetCardSelect").empty())
        return false;
    const std::string savedMac = ReadConfigValue(kSectionNetCard, "NetCardMac");
    const int count = m_AdapterInventory.GetCount();
    for (int i = 0; i < count; ++i) {
        NetCardInfo card = m_AdapterInventory.GetRecordCopy(i);
        // A plain text comparison: the saved MAC has to be in FormatMac's lower-case form to
        // match. The first match wins.
        if (FormatMac(std::span<const std::uint8_t, 6>(card.mac)) != savedMac)
            continue;
        SetCardSearch(false);
        SelectCard(i);
        return true;
    }
    // A saved card that is not present now counts as no choice, and RefreshBinding goes on to the
    // first wired card.
    return false;
}

void CEngine::ChooseFirstWiredCard() {
    // Set before the loop and cleared only once a card is taken, so with no suitable card the flag
    // stays up and PublishWordCenter reports that no card is there.
    SetCardSearch(true);
    const int count = m_AdapterInventory.GetCount();
    for (int i = 0; i < count; ++i) {
        NetCardInfo card = m_AdapterInventory.GetRecordCopy(i);
        if (HasExcludedAdapterWord(card.description))
            continue;
        SelectCard(i);
        if (IViewBridge* pView = ViewBridge())
            pView->SelectCardItem(i);
        // Saves the choice so that ChooseSavedCard finds this card by its MAC next time. A refused
        // write is reported and the card remains selected for this run.
        WriteConfigGroup({{"NetCardSelect", std::to_string(i)},
                          {"NetCardName", card.description},
                          {"NetCardID", card.settingId},
                          {"NetCardIP", FormatIp(IpOf(card.addresses[0]))},
                          {"NetCardMask", FormatIp(IpOf(card.masks[0]))},
                          {"NetCardGate", FormatIp(IpOf(card.gateways[0]))},
                          {"NetCardMac", FormatMac(std::span<const std::uint8_t, 6>(card.mac))}},
                         kSectionNetCard);
        SetCardSearch(false);
        return;
    }
}

void CEngine::SelectCard(int index) {
    // Stored before the inventory is asked, so the chosen index stands even if SelectAdapter
    // throws over a refused configuration write.
    m_nSelectedAdapter.store(index);
    try {
        m_AdapterInventory.SelectAdapter(false, index);
    } catch (const CIniFileException& e) {
        ReportConfigWriteFailure(e);
    }
}

// Keeps the bound flag and the silent flag opposite to each other; setting one alone would let the
// published word contradict the binding.
void CEngine::SetBoundState(bool bBound) {
    m_bBound.store(bBound ? 1 : 0);
    SetBoundTesterSilent(!bBound);
}

void CEngine::BindRecordAndRepair(CRunState& run, const CRelayDevice& record) {
    SetBoundState(true);
    const Mac mac = MacOf(record);
    // Binding has to come first: RepairSubnet takes no record but reads back the published state
    // and the bound MAC.
    BindTester(run, "", &record, &mac);
    RepairSubnet(run, false);
}

// Binds the tester named in the configuration, for the case of more than one device. Without a
// saved MAC, without an answer at a placeholder's address, or without a live record of that MAC,
// the state becomes unbound and silent.
void CEngine::BindConfiguredTester(CRunState& run) {
    const std::string deviceMac = ReadConfigValue(kSectionConnectDevice, "DeviceMAC");
    if (deviceMac.empty()) {
        SetBoundState(false);
        return;
    }
    if (IsPlaceholderMacText(deviceMac)) {
        // Known only by its address: bound while it answers the tester channel there.
        const std::string deviceIp = ReadConfigValue(kSectionConnectDevice, "DeviceIP");
        ITesterAccess* pTesters = TesterAccess();
        // Only the result 1 counts as connected. No subnet repair follows, unlike for a record
        // from the table.
        if (pTesters && pTesters->TryConnect(deviceIp) == 1) {
            SetBoundState(true);
            Mac mac{};
            ParseAddressText(deviceMac, mac);
            BindTester(run, deviceIp, nullptr, &mac);
        } else {
            SetBoundState(false);
        }
        return;
    }
    bool matched = false;
    for (const CRelayDevice& record : m_Tables.CopyTesterTable())
        if (record.m_strMac == deviceMac && record.m_bAlive == 1) {
            BindRecordAndRepair(run, record);
            matched = true;
        }
    if (!matched)
        SetBoundState(false);
}

// With at most one device counted there is nothing to choose, so the saved MAC is not consulted. A
// table record is preferred, because it carries a MAC and can be repaired.
void CEngine::BindOnlyTester(CRunState& run) {
    std::vector<CRelayDevice> table = m_Tables.CopyTesterTable();
    if (!table.empty()) {
        BindRecordAndRepair(run, table.front());
        return;
    }
    // A tester that answers only the tester channel at a default address.
    SetBoundState(true);
    for (const CDefaultEntry& entry : m_Tables.CopyDefaultList())
        if (entry.nFlag == 1) {
            BindTester(run, entry.strAddress, nullptr, &kPlaceholderMac);
            break;
        }
}

void CEngine::PublishWordCenter() {
    ITestProgramLink* pLink = TestProgramLink();
    if (!pLink)
        return;
    std::uint8_t wordCenter = linkarea::kCenterNormal;
    // The missing card outranks the silent tester: without a card, silence says nothing about the
    // tester.
    if (IsCardSearch())
        wordCenter = linkarea::kCenterNoCard;
    else if (IsBoundTesterSilent())
        wordCenter = linkarea::kCenterTesterSilent;
    pLink->SetWordCenter(wordCenter);
}

// Settles the card first and the tester second, because the subnet repair that may follow a
// binding compares the tester with the current card. The word for the test program is published
// last, from the flags these steps leave behind.
void CEngine::RefreshBinding(bool bChooseCard, bool bBindTester) {
    CRunState& run = RunState();
    // Any nonzero m_nComSub ends the refresh here: no card is chosen, no tester is bound, and the
    // normal word replaces whatever was published.
    if (run.m_nComSub.load() != 0) {
        // The test program manages the tester itself.
        if (ITestProgramLink* pLink = TestProgramLink())
            pLink->SetWordCenter(linkarea::kCenterNormal);
        return;
    }
    if (bChooseCard) {
        if (!ChooseSavedCard())
            ChooseFirstWiredCard();
        m_AdapterInventory.EnumerateAdapters();
    }
    if (bBindTester) {
        if (run.m_nManualSelect.load() != 0) {
            // The operator's choice in the device list stands.
            SetBoundTesterSilent(false);
            SetCardSearch(false);
        } else if (m_nDeviceCount.load() > 1) {
            BindConfiguredTester(run);
        } else {
            BindOnlyTester(run);
        }
    }
    PublishWordCenter();
}

// ---- subnet repair ----

CRepairTarget CEngine::RepairTargetOf(const CRelayDevice& record) {
    CRepairTarget target;
    // The record holds the address and the MAC as text but the mask and gateway as bytes, so only
    // the first two are parsed.
    ParseAddressText(record.m_strIP, target.ip);
    target.mask = record.m_Mask;
    target.gateway = record.m_Gateway;
    target.mac = MacOf(record);
    return target;
}

// Asks the tester to take an address in the card's subnet and fills pResult with what was
// requested. True means the request was sent, not that the tester confirmed it.
bool CEngine::SendTesterIntoCardSubnet(const CRepairTarget& tester, CSubnetRepair* pResult) {
    const NetCardInfo card = CurrentAdapterCopy();
    const Ip cardIp = IpOf(card.addresses[0]);
    Ip newIp = tester.ip;
    if (!std::equal(cardIp.begin(), cardIp.begin() + 3, tester.ip.begin())) {
        const int host = FreeHostNumber();
        if (host <= 0)
            return false;
        newIp = {cardIp[0], cardIp[1], cardIp[2], static_cast<std::uint8_t>(host)};
    }
    // A first byte of 0 comes from a card or tester without an address; nothing is sent then.
    if (newIp[0] == 0)
        return false;
    pResult->strNewIp = FormatIp(newIp);
    pResult->newMask = IpOf(card.masks[0]);
    pResult->newGateway = IpOf(card.gateways[0]);
    SendSetAddressRequest(tester.mac, newIp, pResult->newMask, pResult->newGateway);
    return true;
}

// Works out, without applying it, the PC address that would reach the tester: the tester's first
// three bytes with the PC's present host number. If both hosts are 20 the PC gets 21; if both are
// 254 it gets 253. Mask and gateway are the tester's.
CPcChange CEngine::PcChangeFor(const CRepairTarget& tester) const {
    const NetCardInfo card = CurrentAdapterCopy();
    const std::uint8_t testerHost = tester.ip[3];
    std::uint8_t host = card.addresses[0][3];
    if (host == testerHost)  // the PC takes the next host, or the one before at the top
        host = static_cast<std::uint8_t>(testerHost < 254 ? testerHost + 1 : testerHost - 1);
    const Ip ip{tester.ip[0], tester.ip[1], tester.ip[2], host};
    return {FormatIp(ip), FormatIp(tester.mask), FormatIp(tester.gateway)};
}

// Shared by the automatic and the operator's repair. Only the automatic one is held back by other
// PCs or a running test. nResult becomes 1 only when a request was sent; pcChange is filled only
// when the PC itself would have to move.
CSubnetRepair CEngine::RepairTester(const CRunState& run, const CRepairTarget& tester,
                                    bool bInteractive) {
    CSubnetRepair result;
    if (!bInteractive) {
        // Another PC searching for testers may be moving them too, and the test program's
        // tester must not move under it.
        if (m_Tables.OtherPcCount() > 1)
            return result;
        if (IsTestSoftwareWorking())
            return result;
    }
    // Lives until the function returns and so spans the reselection, the subnet test and the
    // request. The early returns above never create it.
    const CProbePause pause(this);
    try {
        // Comes before the subnet test, which asks the same inventory. A refused configuration
        // write is reported and the repair goes on.
        m_AdapterInventory.ReselectChosenAdapter();
    } catch (const CIniFileException& e) {
        ReportConfigWriteFailure(e);
    }
    const int inSubnet =
        m_AdapterInventory.IsTesterInAdapterSubnet(tester.ip.data(), tester.mask.data());
    // Anything but 1 leads to a request, whereas the PC change below needs exactly 0, a definite
    // answer that the subnets differ.
    if (inSubnet != 1 && !IsPlaceholderMac(tester.mac)) {
        result.nResult = SendTesterIntoCardSubnet(tester, &result) ? 1 : 0;
        return result;
    }
    // A tester without a real MAC cannot be told to move: only moving the PC can help.
    if (bInteractive && inSubnet == 0 && IsPlaceholderMac(tester.mac) && ViewBridge() &&
        run.m_nManualSelect.load() != 0)
        result.pcChange = PcChangeFor(tester);
    return result;
}

CSubnetRepair CEngine::RepairSubnet(CRunState& run, bool bInteractive) {
    // Works on the published state, so a tester has to be bound before this is called.
    const CTesterState state = m_Tables.PublishedRecord();
    CRepairTarget bound;
    std::copy_n(state.begin() + kIp, 4, bound.ip.begin());
    std::copy_n(state.begin() + kMask, 4, bound.mask.begin());
    std::copy_n(state.begin() + kGateway, 4, bound.gateway.begin());
    bound.mac = m_Tables.BoundMac();
    CSubnetRepair result = RepairTester(run, bound, bInteractive);
    if (result.nResult == 1) {
        // The bound tester now lives at its new address, in the card's subnet.
        CRelayDevice moved;
        moved.m_strIP = result.strNewIp;
        moved.m_Mask = result.newMask;
        moved.m_Gateway = result.newGateway;
        BindTester(run, "", &moved, nullptr);
    }
    return result;
}

void CEngine::ApplyAddressInUseRule(const CRelayDevice&, const CReplyOrigin& origin) {
    const NetCardInfo card = CurrentAdapterCopy();
    if (card.addresses[0][0] == 0 || origin.ip[0] == 0 || !origin.bTesterReply)
        return;
    bool usesPcAddress = false;
    // All addresses of the card are checked for the conflict, but the new address is always built
    // from the first one.
    for (const auto& address : card.addresses)
        usesPcAddress = usesPcAddress || std::equal(origin.ip.begin(), origin.ip.end(), address);
    if (!usesPcAddress)
        return;
    const int host = FreeHostNumber();
    // With no free host it falls back to 254 instead of giving up, because staying on the PC's
    // address is a certain conflict.
    const Ip newIp{card.addresses[0][0], card.addresses[0][1], card.addresses[0][2],
                   static_cast<std::uint8_t>(host > 0 ? host : 254)};
    SendSetAddressRequest(origin.mac, newIp, IpOf(card.masks[0]), IpOf(card.gateways[0]));
}

void CEngine::ApplyBoundTesterRule(const CRelayDevice& tester, const CReplyOrigin&) {
    CRunState& run = RunState();
    if (ITestProgramLink* pLink = TestProgramLink())
        pLink->SetZentrimaxWorking(tester.m_nStatus != 0);
    // The record carries the reply's own address (RefreshTesterAddress).
    BindTester(run, "", &tester, nullptr);
    // The binding above is refreshed in either mode; only the automatic move depends on m_nComMode
    // being 0.
    if (run.m_nComMode.load() == 0)
        RepairSubnet(run, false);
}

void CEngine::ApplyNewTesterRule(const CRelayDevice& tester, const CReplyOrigin& origin) {
    IViewBridge* pView = ViewBridge();
    // Testers are moved here only while the device list exists, m_nComMode is 0 and m_bKivaRunning
    // is set; otherwise the new tester is left as it is.
    if (RunState().m_nComMode.load() != 0 || !pView || !pView->DeviceListExists() ||
        m_bKivaRunning.load() == 0)
        return;
    Ip testerIp{};
    ParseAddressText(tester.m_strIP, testerIp);
    const Ip testerMask = tester.m_Mask;
    const NetCardInfo card = CurrentAdapterCopy();
    const Ip cardIp = IpOf(card.addresses[0]);
    const Ip cardMask = IpOf(card.masks[0]);
    if (cardIp != Ip{} && cardMask != Ip{}) {
        for (int i = 0; i < 4; ++i) {
            if (!std::equal(testerMask.begin(), testerMask.end(), card.masks[i]))
                continue;
            bool same = true;
            for (int b = 0; b < 4; ++b)
                same =
                    same && (card.addresses[i][b] & testerMask[b]) == (testerIp[b] & testerMask[b]);
            if (same)
                return;  // reachable as it is
        }
    }
    Ip newIp = testerIp;
    // A tester that shares the first three bytes but failed the test above keeps its address and
    // gets the card's mask and gateway. Any other tester gets a free host number, or 254 when none
    // is free.
    if (!std::equal(cardIp.begin(), cardIp.begin() + 3, testerIp.begin())) {
        const int host = FreeHostNumber();
        newIp = {cardIp[0], cardIp[1], cardIp[2], static_cast<std::uint8_t>(host > 0 ? host : 254)};
    }
    SendSetAddressRequest(origin.mac, newIp, cardMask, IpOf(card.gateways[0]));
}
