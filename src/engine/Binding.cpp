// Binding and reachability: which card the engine uses, which tester is bound for the test program,
// and how a tester is told to move into the PC's subnet.
#include <algorithm>
#include <cstring>

#include "common/AddressText.h"
#include "common/IniFile.h"
#include "common/TesterAddresses.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "platform/NetInterfaces.h"
#include "tester/ITestProgramLink.h"
#include "tester/ITesterAccess.h"
#include "wire/TesterState.h"

namespace {

using testerstate::kGateway;
using testerstate::kIp;
using testerstate::kMac;
using testerstate::kMask;
using testerstate::kStatus;

constexpr char kPlaceholderPrefix[] = "11:11:11:11:11:";

// WordCenter values published in the link area.
constexpr std::uint8_t kWordCenterReady = 0;
constexpr std::uint8_t kWordCenterNotBound = 1;
constexpr std::uint8_t kWordCenterCardSearch = 0x10;

using Ip = std::array<std::uint8_t, 4>;

Ip IpOf(const std::uint8_t (&bytes)[4]) {
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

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

bool CEngine::IsPlaceholderMac(const std::array<std::uint8_t, 6>& mac) {
    return ::IsPlaceholderMac(mac);
}

std::array<std::uint8_t, 19> CEngine::TesterStateCopy() const {
    std::lock_guard<std::mutex> lock(m_TablesLock);
    return m_TesterState;
}

NetCardInfo CEngine::CurrentAdapterCopy() const {
    std::lock_guard<std::mutex> lock(m_AdapterInventory.Lock());
    return m_CurrentAdapter;
}

void CEngine::ResolveNeighbour(const std::array<std::uint8_t, 4>& ip) {
    platform::TriggerNeighbourResolution(ip.data());
}

int CEngine::FreeHostNumber() const {
    std::lock_guard<std::mutex> lock(m_AdapterInventory.Lock());
    const std::uint8_t own = m_CurrentAdapter.addresses[0][3];
    for (int host = 2; host <= 254; ++host)
        if (m_AddrState[0][host] == 0 && host != own)
            return host;
    return -1;
}

void CEngine::BindTester(const std::string& address, const CRelayDevice* pRecord) {
    Ip published{};
    Ip before{};
    bool resolve = false;
    {
        std::lock_guard<std::mutex> lock(m_TablesLock);
        std::copy_n(m_TesterState.begin() + kIp, 4, before.begin());
        Ip ip;
        std::copy_n(m_TesterState.begin() + kIp, 4, ip.begin());
        if (pRecord) {
            ParseAddressText(pRecord->m_strIP, ip);
            std::copy(pRecord->m_Mask.begin(), pRecord->m_Mask.end(),
                      m_TesterState.begin() + kMask);
            std::copy(pRecord->m_Gateway.begin(), pRecord->m_Gateway.end(),
                      m_TesterState.begin() + kGateway);
            m_TesterState[kStatus] = static_cast<std::uint8_t>(pRecord->m_nStatus & 0xFF);
        } else {
            ParseAddressText(address, ip);
            const Ip mask{255, 255, 255, 0};
            const Ip gateway{ip[0], ip[1], ip[2], 1};
            std::copy(mask.begin(), mask.end(), m_TesterState.begin() + kMask);
            std::copy(gateway.begin(), gateway.end(), m_TesterState.begin() + kGateway);
            m_TesterState[kStatus] = 0;
        }
        m_BoundIp = ip;
        std::copy(ip.begin(), ip.end(), m_TesterState.begin() + kIp);
        resolve = !std::equal(m_BoundMac.begin(), m_BoundMac.end(), m_TesterState.begin() + kMac);
        std::copy(m_BoundMac.begin(), m_BoundMac.end(), m_TesterState.begin() + kMac);
        published = ip;
    }
    if (resolve && published != Ip{})
        ResolveNeighbour(published);

    // The publisher never writes 0.0.0.0.
    if (ITesterAccess* pTesters = TesterAccess())
        pTesters->WriteDeviceIP(FormatIp(published));
    IViewBridge* pView = ViewBridge();
    if (pView && published != before && pView->DeviceListExists())
        pView->MarkDeviceChanged();
}

void CEngine::RefreshBinding(bool bChooseCard, bool bBindTester) {
    CRunState& app = RunState();
    IViewBridge* pView = ViewBridge();
    ITestProgramLink* pLink = TestProgramLink();
    ITesterAccess* pTesters = TesterAccess();
    auto setCardSearch = [this](bool on) { SetCardSearch(on); };
    auto setSilent = [this](bool on) { SetBoundTesterSilent(on); };

    if (app.m_nComSub.load() != 0) {
        if (pLink)
            pLink->SetWordCenter(kWordCenterReady);
        return;
    }

    if (bChooseCard) {
        bool found = false;
        if (!ReadConfigValue(kSectionNetCard, "NetCardSelect").empty()) {
            const std::string savedMac = ReadConfigValue(kSectionNetCard, "NetCardMac");
            const int count = m_AdapterInventory.GetCount();
            for (int i = 0; i < count && !found; ++i) {
                NetCardInfo card = m_AdapterInventory.GetRecordCopy(i);
                if (FormatMac(std::span<const std::uint8_t, 6>(card.mac)) != savedMac)
                    continue;
                setCardSearch(false);
                m_nSelectedAdapter.store(i);
                try {
                    m_AdapterInventory.SelectAdapter(false, i);
                } catch (const CIniFileException& e) {
                    ReportConfigWriteFailure(e);
                }
                found = true;
            }
        }
        if (!found) {
            setCardSearch(true);
            const int count = m_AdapterInventory.GetCount();
            for (int i = 0; i < count; ++i) {
                NetCardInfo card = m_AdapterInventory.GetRecordCopy(i);
                if (IsExcludedAdapterDescription(card.description))
                    continue;
                m_nSelectedAdapter.store(i);
                try {
                    m_AdapterInventory.SelectAdapter(false, i);
                } catch (const CIniFileException& e) {
                    ReportConfigWriteFailure(e);
                }
                if (pView)
                    pView->SelectCardItem(i);
                WriteConfigGroup(
                    {{"NetCardSelect", std::to_string(i)},
                     {"NetCardName", card.description},
                     {"NetCardID", card.settingId},
                     {"NetCardIP", FormatIp(IpOf(card.addresses[0]))},
                     {"NetCardMask", FormatIp(IpOf(card.masks[0]))},
                     {"NetCardGate", FormatIp(IpOf(card.gateways[0]))},
                     {"NetCardMac", FormatMac(std::span<const std::uint8_t, 6>(card.mac))}},
                    kSectionNetCard);
                setCardSearch(false);
                break;
            }
        }
        m_AdapterInventory.EnumerateAdapters();
    }

    if (bBindTester) {
        // One tester bound from a record: the binding fields, the published record, the repair.
        auto bindRecord = [&](const CRelayDevice& record) {
            m_bBound.store(1);
            setSilent(false);
            app.SetConnectIP(record.m_strIP);
            {
                std::lock_guard<std::mutex> lock(m_TablesLock);
                ParseAddressText(record.m_strMac, m_BoundMac);
            }
            BindTester("", &record);
            RepairSubnet(false);
        };

        if (app.m_nManualSelect.load() != 0) {
            setSilent(false);
            setCardSearch(false);
        } else if (m_nDeviceCount.load() > 1) {
            const std::string deviceMac = ReadConfigValue(kSectionConnectDevice, "DeviceMAC");
            if (deviceMac.empty()) {
                m_bBound.store(0);
                setSilent(true);
            } else if (deviceMac.rfind(kPlaceholderPrefix, 0) == 0) {
                const std::string deviceIp = ReadConfigValue(kSectionConnectDevice, "DeviceIP");
                if (pTesters && pTesters->TryConnect(deviceIp) == 1) {
                    m_bBound.store(1);
                    setSilent(false);
                    app.SetConnectIP(deviceIp);
                    {
                        std::lock_guard<std::mutex> lock(m_TablesLock);
                        ParseAddressText(deviceMac, m_BoundMac);
                    }
                    BindTester(deviceIp, nullptr);
                } else {
                    m_bBound.store(0);
                    setSilent(true);
                }
            } else {
                bool matched = false;
                for (const CRelayDevice& record : CopyTesterTable())
                    if (record.m_strMac == deviceMac && record.m_bAlive == 1) {
                        bindRecord(record);
                        matched = true;
                    }
                if (!matched) {
                    m_bBound.store(0);
                    setSilent(true);
                }
            }
        } else {
            std::vector<CRelayDevice> table = CopyTesterTable();
            if (!table.empty()) {
                bindRecord(table.front());
            } else {
                m_bBound.store(1);
                setSilent(false);
                for (const CDefaultEntry& entry : CopyDefaultList())
                    if (entry.nFlag == 1) {
                        app.SetConnectIP(entry.strAddress);
                        {
                            std::lock_guard<std::mutex> lock(m_TablesLock);
                            m_BoundMac = kPlaceholderMac;
                        }
                        BindTester(entry.strAddress, nullptr);
                        break;
                    }
            }
        }
    }

    if (pLink) {
        std::uint8_t wordCenter = kWordCenterReady;
        if (IsCardSearch())
            wordCenter = kWordCenterCardSearch;
        else if (IsBoundTesterSilent())
            wordCenter = kWordCenterNotBound;
        pLink->SetWordCenter(wordCenter);
    }
}

int CEngine::ReaddressTester() {
    const CProbePause pause(this);
    int result = 0;
    try {
        m_AdapterInventory.ReselectChosenAdapter();
    } catch (const CIniFileException& e) {
        ReportConfigWriteFailure(e);
    }
    std::array<std::uint8_t, 6> boundMac;
    Ip testerIp;
    {
        std::lock_guard<std::mutex> lock(m_TablesLock);
        boundMac = m_BoundMac;
        std::copy_n(m_TesterState.begin() + kIp, 4, testerIp.begin());
    }
    if (m_AdapterInventory.IsTesterInAdapterSubnet() != 1 && !IsPlaceholderMac(boundMac)) {
        const NetCardInfo card = CurrentAdapterCopy();
        const Ip cardIp = IpOf(card.addresses[0]);
        Ip newIp = testerIp;
        bool haveAddress = true;
        if (!std::equal(cardIp.begin(), cardIp.begin() + 3, testerIp.begin())) {
            const int host = FreeHostNumber();
            haveAddress = host > 0;
            newIp = {cardIp[0], cardIp[1], cardIp[2], static_cast<std::uint8_t>(host)};
        }
        if (haveAddress && newIp[0] != 0) {
            const Ip mask = IpOf(card.masks[0]);
            const Ip gateway = IpOf(card.gateways[0]);
            SendSetAddressRequest(boundMac, newIp, mask, gateway);
            CRelayDevice moved;
            moved.m_strIP = FormatIp(newIp);
            moved.m_Mask = mask;
            moved.m_Gateway = gateway;
            RunState().SetConnectIP(moved.m_strIP);
            BindTester("", &moved);
            result = 1;
        }
    }
    return result;
}

int CEngine::RepairSubnet(bool bInteractive, bool* pOfferPcChange) {
    if (pOfferPcChange)
        *pOfferPcChange = false;
    if (!bInteractive) {
        {
            std::lock_guard<std::mutex> lock(m_TablesLock);
            if (m_OtherPcs.GetCount() > 1)
                return 0;
        }
        if (IsTestSoftwareWorking())
            return 0;
    }
    if (ReaddressTester() == 1)
        return 1;
    if (pOfferPcChange && bInteractive) {
        std::array<std::uint8_t, 6> boundMac;
        {
            std::lock_guard<std::mutex> lock(m_TablesLock);
            boundMac = m_BoundMac;
        }
        *pOfferPcChange =
            m_AdapterInventory.IsTesterInAdapterSubnet() == 0 && IsPlaceholderMac(boundMac);
    }
    return 0;
}

void CEngine::ApplyAddressInUseRule(const CRelayDevice&, const CReplyOrigin& origin) {
    const NetCardInfo card = CurrentAdapterCopy();
    if (card.addresses[0][0] == 0 || origin.ip[0] == 0 || !origin.bTesterReply)
        return;
    bool usesPcAddress = false;
    for (const auto& address : card.addresses)
        usesPcAddress = usesPcAddress || std::equal(origin.ip.begin(), origin.ip.end(), address);
    if (!usesPcAddress)
        return;
    const int host = FreeHostNumber();
    const Ip newIp{card.addresses[0][0], card.addresses[0][1], card.addresses[0][2],
                   static_cast<std::uint8_t>(host > 0 ? host : 254)};
    SendSetAddressRequest(origin.mac, newIp, IpOf(card.masks[0]), IpOf(card.gateways[0]));
}

void CEngine::ApplyBoundTesterRule(const CRelayDevice& tester, const CReplyOrigin& origin) {
    RunState().SetConnectIP(origin.strIp);
    if (ITestProgramLink* pLink = TestProgramLink())
        pLink->SetZentrimaxWorking(tester.m_nStatus != 0);
    BindTester("", &tester);
    if (RunState().m_nComMode.load() == 0)
        RepairSubnet(false);
}

void CEngine::ApplyNewTesterRule(const CRelayDevice& tester, const CReplyOrigin& origin) {
    IViewBridge* pView = ViewBridge();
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
    if (!std::equal(cardIp.begin(), cardIp.begin() + 3, testerIp.begin())) {
        const int host = FreeHostNumber();
        newIp = {cardIp[0], cardIp[1], cardIp[2], static_cast<std::uint8_t>(host > 0 ? host : 254)};
    }
    SendSetAddressRequest(origin.mac, newIp, cardMask, IpOf(card.gateways[0]));
}
