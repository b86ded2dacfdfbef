// Frame decoding and the discovery exchange of the engine: what the capture thread does with each
// frame, the search requests it sends, and how replies reach the tester table.
#include <algorithm>
#include <cstring>

#include "capture/CDataPacket.h"
#include "capture/TesterTables.h"
#include "common/AddressText.h"
#include "engine/CEngine.h"
#include "engine/IViewBridge.h"
#include "wire/SearchFrames.h"

namespace {

constexpr char kDiscoveryMarker[] = "TOLVAR";
constexpr char kGroupText[] = "224.0.0.252";
constexpr std::uint8_t kSeenRecently = 3;  // counted down once per tester-monitor cycle

bool TextContains(std::string_view text, const char* part) {
    return text.find(part) != std::string_view::npos;
}

std::string_view AsText(std::span<const std::uint8_t> bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

template <std::size_t N>
bool SameBytes(const std::array<std::uint8_t, N>& a, const std::uint8_t (&b)[N]) {
    return std::equal(a.begin(), a.end(), b);
}

}  // namespace

int CEngine::FindSubnetIndex(const std::array<std::uint8_t, 13>& table,
                             std::span<const std::uint8_t, 3> prefix) {
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t* entry = table.data() + 3 * i;
        // A card with fewer than four addresses leaves zero entries; 0.0.0 is no subnet of it.
        if (entry[0] == 0 && entry[1] == 0 && entry[2] == 0)
            continue;
        if (std::equal(prefix.begin(), prefix.end(), entry))
            return i;
    }
    return -1;
}

int CEngine::FindSubnetIndex(std::span<const std::uint8_t, 3> prefix) const {
    std::lock_guard<std::mutex> lock(m_AdapterInventory.Lock());
    return FindSubnetIndex(m_SubnetPrefix, prefix);
}

void CEngine::OnUnlistedOwnAddress() {
    m_AdapterInventory.EnumerateAdapters();
}

int CEngine::HandleFrame(std::span<const std::uint8_t> frame, const CFrameHeader* header) {
    if (!header || frame.empty())
        return -1;
    // The capture header may claim more than the buffer holds; the smaller one bounds every read.
    std::size_t captured = std::min<std::size_t>(frame.size(), header->nCaptured);
    const CDataPacket packet = CDataPacket::Decode(frame.first(captured), header->nWire,
                                                   static_cast<std::time_t>(header->nSeconds));
    if (packet.m_Network == CDataPacket::Network::None)
        return 1;

    const std::array<std::uint8_t, 4> source = packet.SourceIp();
    std::uint8_t cardMac[6];
    std::uint8_t cardAddresses[4][4];
    bool bMark = true;
    {
        std::lock_guard<std::mutex> lock(m_AdapterInventory.Lock());
        std::memcpy(cardMac, m_CurrentAdapter.mac, sizeof(cardMac));
        std::memcpy(cardAddresses, m_CurrentAdapter.addresses, sizeof(cardAddresses));
        // Only ARP addressed to this card tells that a host lives at an address; a broadcast
        // request does not.
        if (packet.m_Network == CDataPacket::Network::Arp)
            bMark = packet.m_DstMac[0] != 0xFF && SameBytes(packet.m_DstMac, cardMac);
        if (bMark) {
            int row =
                FindSubnetIndex(m_SubnetPrefix, std::span<const std::uint8_t, 3>(source.data(), 3));
            if (row >= 0)
                m_AddrState[static_cast<std::size_t>(row)][source[3]] = kSeenRecently;
        }
    }
    if (packet.m_Network != CDataPacket::Network::Ipv4)
        return 1;

    const bool bOwnFrame = SameBytes(packet.m_SrcMac, cardMac);
    if (bOwnFrame) {
        bool bListed = std::any_of(std::begin(cardAddresses), std::end(cardAddresses),
                                   [&](const std::uint8_t(&a)[4]) { return SameBytes(source, a); });
        if (!bListed)
            OnUnlistedOwnAddress();
    }

    // Our own requests carry the marker too; they are never taken for a reply.
    std::string_view text = AsText(packet.PayloadText());
    if (packet.m_nPayloadLength <= 0 || bOwnFrame || !TextContains(text, kDiscoveryMarker))
        return 1;
    {
        std::lock_guard<std::mutex> lock(m_TablesLock);
        std::copy_n(packet.m_Payload.begin(), m_LastReply.size(), m_LastReply.begin());
        std::copy(source.begin(), source.end(), m_LastReply.begin() + search::kRepAddress);
        std::copy(packet.m_SrcMac.begin(), packet.m_SrcMac.end(),
                  m_LastReply.begin() + search::kRepMac);
    }
    const std::array<std::uint8_t, 4> destination = packet.DestinationIp();
    HandleDiscoveryFrame(destination, text);
    return 1;
}

std::uint8_t CEngine::QueryModeByte() const {
    if (IsTestSoftwareWorking())
        return static_cast<std::uint8_t>(RunState().m_nComMode.load() & 0xFF);
    return 1;
}

int CEngine::SendSearchRequest(int type) {
    if (type != search::SEARCH_QUERY && type != search::SEARCH_SET_ADDRESS)
        return 0;
    const std::uint8_t mode = type == search::SEARCH_QUERY ? QueryModeByte() : 0;
    search::RequestBytes payload;
    {
        std::lock_guard<std::mutex> lock(m_TablesLock);
        if (type == search::SEARCH_QUERY) {
            search::WriteQueryFields(m_SearchRequest, m_BoundIp, m_BoundMac, mode);
        } else if (!search::WriteSetAddressFields(m_SearchRequest, m_TargetMac, m_NewIp, m_NewMask,
                                                  m_NewGateway)) {
            // Without a new address the buffer would still say "set address" with the last
            // request's mask and gateway; such a frame is not sent.
            return 0;
        }
        payload = m_SearchRequest;
    }
    return SendSearchFrame(payload);
}

int CEngine::SendSetAddressRequest(const std::array<std::uint8_t, 6>& target,
                                   const std::array<std::uint8_t, 4>& ip,
                                   const std::array<std::uint8_t, 4>& mask,
                                   const std::array<std::uint8_t, 4>& gateway) {
    {
        std::lock_guard<std::mutex> lock(m_TablesLock);
        m_TargetMac = target;
        m_NewIp = ip;
        m_NewMask = mask;
        m_NewGateway = gateway;
    }
    if (ip[0] == 0)
        return 0;
    return SendSearchRequest(search::SEARCH_SET_ADDRESS);
}

int CEngine::SendSearchFrame(std::span<const std::uint8_t, 32> payload) {
    if (!IsCaptureOpen())
        return 0;
    search::Mac mac;
    search::Ip ip;
    {
        std::lock_guard<std::mutex> lock(m_AdapterInventory.Lock());
        std::copy_n(m_CurrentAdapter.mac, 6, mac.begin());
        std::copy_n(m_CurrentAdapter.addresses[0], 4, ip.begin());
    }
    const search::FrameBytes frame = search::BuildSearchFrame(mac, ip, payload);
    return InjectFrame(frame) ? 1 : 0;
}

void CEngine::HandleDiscoveryFrame(std::span<const std::uint8_t, 4> destination,
                                   std::string_view payloadText) {
    if (FormatIp(destination) != kGroupText)
        return;
    search::ReplyBytes reply;
    {
        std::lock_guard<std::mutex> lock(m_TablesLock);
        reply = m_LastReply;
    }
    CReplyOrigin origin;
    std::copy_n(reply.begin() + search::kRepAddress, 4, origin.ip.begin());
    std::copy_n(reply.begin() + search::kRepMac, 6, origin.mac.begin());
    origin.strIp = FormatIp(origin.ip);
    origin.strMac = FormatMac(origin.mac);
    origin.bTesterReply = TextContains(payloadText, search::kReplyMagic);

    enum class Seen { Nothing, KnownTester, NewTester } seen = Seen::Nothing;
    CRelayDevice tester;
    {
        std::lock_guard<std::mutex> lock(m_TablesLock);
        if (CRelayDevice* pKnown = FindTesterByMac(m_TesterTable, origin.strMac)) {
            UpdateTesterFromReply(*pKnown, reply);
            tester = *pKnown;
            seen = Seen::KnownTester;
        } else if (COtherPc* pProgram = FindOtherPcByMac(m_OtherPcs, origin.mac)) {
            pProgram->m_Address = origin.ip;
            pProgram->m_nAge = 1;
        } else if (origin.bTesterReply) {
            auto pNew = CreateTesterFromReply(reply, origin.strIp, origin.strMac,
                                              m_nDeviceCount.load() + 1);
            tester = *pNew;
            m_TesterTable.AddTail(std::move(pNew));
            for (unsigned i = 0; i < m_nDefaultCount; ++i)
                if (m_DefaultAddresses[i] == origin.strIp) {
                    m_DefaultFlags[i] = 0;
                    break;
                }
            seen = Seen::NewTester;
        } else if (TextContains(payloadText, search::kRequestMagic)) {
            auto pProgram = std::make_unique<COtherPc>();
            pProgram->m_Address = origin.ip;
            pProgram->m_Mac = origin.mac;
            pProgram->m_nAge = 1;
            m_OtherPcs.AddTail(std::move(pProgram));
        }
    }

    if (seen == Seen::NewTester) {
        ApplyNewTesterRule(tester, origin);
        return;
    }
    if (seen != Seen::KnownTester)
        return;
    ApplyAddressInUseRule(tester, origin);
    bool bBound = false;
    {
        // The aging may have removed the record while the rule ran.
        std::lock_guard<std::mutex> lock(m_TablesLock);
        CRelayDevice* pKnown = FindTesterByMac(m_TesterTable, origin.strMac);
        if (!pKnown)
            return;
        UpdateTesterAddress(*pKnown, origin.strIp, reply);
        tester = *pKnown;
        bBound = origin.mac == m_BoundMac;
    }
    if (bBound)
        ApplyBoundTesterRule(tester, origin);
}
