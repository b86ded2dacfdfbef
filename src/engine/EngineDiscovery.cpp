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

// HandleFrame looks for this text anywhere in the payload and compares no port itself.
constexpr char kDiscoveryMarker[] = "TOLVAR";
// Compared as text with what FormatIp returns, so it must keep exactly that function's spelling.
constexpr char kGroupText[] = "224.0.0.252";
// An entry of row 0 that is not refreshed drops 3, 2, 1, 0 and so reads as free after three
// cycles.
constexpr std::uint8_t kSeenRecently = 3;  // counted down once per tester-monitor cycle

bool TextContains(std::string_view text, const char* part) {
    return text.find(part) != std::string_view::npos;
}

// The view borrows the bytes, so it must not outlive their buffer. Its length comes from the span,
// so a zero byte inside a payload does not end the search.
std::string_view AsText(std::span<const std::uint8_t> bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// N is deduced from both arguments, so comparing a 4-byte address with a 6-byte MAC does not
// compile.
template <std::size_t N>
bool SameBytes(const std::array<std::uint8_t, N>& a, const std::uint8_t (&b)[N]) {
    return std::equal(a.begin(), a.end(), b);
}

}  // namespace

// The table holds four 3-byte prefixes at offsets 0, 3, 6 and 9; the thirteenth byte is not read.
// With 192.168.1 in bytes 3 to 5 the result is 1, and of two equal entries the lower index wins. A
// caller passing m_SubnetPrefix must hold the inventory lock.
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

// Takes the inventory lock itself. Code that already holds it, as HandleFrame does, must use the
// static overload, because a std::mutex cannot be locked twice by one thread.
int CEngine::FindSubnetIndex(std::span<const std::uint8_t, 3> prefix) const {
    std::lock_guard<std::mutex> lock(m_AdapterInventory.Lock());
    return FindSubnetIndex(m_SubnetPrefix, prefix);
}

void CEngine::OnUnlistedOwnAddress() {
    m_AdapterInventory.EnumerateAdapters();
}

// Returns -1 without a header or bytes and 1 otherwise, whether or not the frame was of use.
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
        // The card's data is copied here so that the later comparisons, and the enumeration they
        // may start, run after the lock is released.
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

    // Recognised by MAC rather than by IP, since the next check looks for own frames whose IP is
    // not in the copied list.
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
    // The reply must be stored before the call below, because HandleDiscoveryFrame reads it back
    // through LastReply and gets only the text from here.
    m_Tables.StoreReply(packet.m_Payload, source, packet.m_SrcMac);
    const std::array<std::uint8_t, 4> destination = packet.DestinationIp();
    HandleDiscoveryFrame(destination, text);
    return 1;
}

// Only the low byte of the mode fits the query: 0x0102 gives 0x02.
std::uint8_t CEngine::QueryModeByte() const {
    if (IsTestSoftwareWorking())
        return static_cast<std::uint8_t>(RunState().m_nComMode.load() & 0xFF);
    return 1;
}

// Returns 1 only when a frame was injected. An unknown type, a set-address payload that could not
// be built, a closed capture and a failed injection all give 0.
int CEngine::SendSearchRequest(int type) {
    if (type != search::SEARCH_QUERY && type != search::SEARCH_SET_ADDRESS)
        return 0;
    if (type == search::SEARCH_QUERY)
        return SendSearchFrame(m_Tables.BuildQuery(QueryModeByte()));
    const std::optional<search::RequestBytes> payload = m_Tables.BuildSetAddress();
    return payload ? SendSearchFrame(*payload) : 0;
}

// SendSearchRequest takes only a type, so the target travels through m_Tables and has to be stored
// first. An address starting with 0 still replaces the stored target but sends nothing.
int CEngine::SendSetAddressRequest(const std::array<std::uint8_t, 6>& target,
                                   const std::array<std::uint8_t, 4>& ip,
                                   const std::array<std::uint8_t, 4>& mask,
                                   const std::array<std::uint8_t, 4>& gateway) {
    m_Tables.SetAddressTarget({target, ip, mask, gateway});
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
        // The lock covers only the copy of the MAC and the first address; building and injecting
        // the frame happen without it.
        std::lock_guard<std::mutex> lock(m_AdapterInventory.Lock());
        std::copy_n(m_CurrentAdapter.mac, 6, mac.begin());
        std::copy_n(m_CurrentAdapter.addresses[0], 4, ip.begin());
    }
    const search::FrameBytes frame = search::BuildSearchFrame(mac, ip, payload);
    return InjectFrame(frame) ? 1 : 0;
}

// Works on the reply that HandleFrame has just stored. A new tester gets its own rule and ends the
// handling; a known one goes through the address-in-use rule, a refresh of its record and, if it
// is the bound one, the bound-tester rule.
void CEngine::HandleDiscoveryFrame(std::span<const std::uint8_t, 4> destination,
                                   std::string_view payloadText) {
    if (FormatIp(destination) != kGroupText)
        return;
    const search::ReplyBytes reply = m_Tables.LastReply();
    CReplyOrigin origin;
    // The tester's IP and MAC are taken from the reply's body, not from the headers of the frame
    // that carried it.
    std::copy_n(reply.begin() + search::kRepAddress, 4, origin.ip.begin());
    std::copy_n(reply.begin() + search::kRepMac, 6, origin.mac.begin());
    origin.strIp = FormatIp(origin.ip);
    origin.strMac = FormatMac(origin.mac);
    origin.bTesterReply = TextContains(payloadText, search::kReplyMagic);

    // The last argument counts one tester more than the current total: with a device count of 2 it
    // is 3.
    const CReplyRecorded recorded = m_Tables.RecordReply(
        origin, reply, TextContains(payloadText, search::kRequestMagic), m_nDeviceCount.load() + 1);
    if (recorded.kind == CReplyKind::NewTester) {
        ApplyNewTesterRule(recorded.tester, origin);
        return;
    }
    if (recorded.kind != CReplyKind::KnownTester)
        return;
    ApplyAddressInUseRule(recorded.tester, origin);
    // The aging may have removed the record while the rule ran.
    bool bBound = false;
    const std::optional<CRelayDevice> tester =
        m_Tables.RefreshTesterAddress(origin, reply, &bBound);
    if (tester && bBound)
        ApplyBoundTesterRule(*tester, origin);
}
