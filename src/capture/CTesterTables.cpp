/*
 * Keeps what the search engine knows behind one mutex: the tester table, the other PCs, the
 * default address list with its flags, the search buffers, the bound tester and the published
 * record. Public methods take the lock themselves and hand out copies, so no caller keeps a
 * pointer into a table. A reply typically goes through StoreReply and RecordReply, which sort its
 * sender into a table, while Age works on the entries over time. Publish brings the bound tester
 * and the published record into step. The mutex is not recursive, so no method here may call
 * another public one while holding it.
 */
#include "capture/CTesterTables.h"

#include <algorithm>

#include "capture/TesterTables.h"
#include "common/AddressText.h"

namespace {

// The caller must hold the lock for as long as the list is walked.
template <typename T>
std::vector<T> CopyItems(const COwningList<T>& list) {
    std::vector<T> copy;
    copy.reserve(list.GetCount());
    for (const auto& item : list.items())
        copy.push_back(*item);
    return copy;
}

using Ip = std::array<std::uint8_t, 4>;

}  // namespace

// The request buffer gets its starting contents once; BuildQuery and BuildSetAddress later write
// their fields over it.
CTesterTables::CTesterTables() : m_SearchRequest(search::InitialRequestBytes()) {}

// The caller must hold m_Lock, and the pointer is good only until it is released. The leading ::
// selects the free function; the member of the same name would lock again.
CRelayDevice* CTesterTables::FindLocked(std::string_view macText) {
    return ::FindTesterByMac(m_TesterTable, macText);
}

std::vector<CRelayDevice> CTesterTables::CopyTesterTable() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return CopyItems(m_TesterTable);
}

std::optional<CRelayDevice> CTesterTables::FindTesterByMac(std::string_view macText) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    // The cast is needed because FindLocked isn't const; the record is only copied here.
    if (const CRelayDevice* pFound = const_cast<CTesterTables*>(this)->FindLocked(macText))
        return *pFound;
    return std::nullopt;
}

void CTesterTables::AddTester(const CRelayDevice& record) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Appends without looking for a record with the same MAC.
    m_TesterTable.AddTail(std::make_unique<CRelayDevice>(record));
}

// The callback runs with the lock held, so it must not call back into this object and should not
// keep the reference. Returns whether a record was found; if not, the callback isn't run.
bool CTesterTables::ChangeTester(std::string_view macText,
                                 const std::function<void(CRelayDevice&)>& change) {
    std::lock_guard<std::mutex> lock(m_Lock);
    CRelayDevice* pFound = FindLocked(macText);
    if (pFound)
        change(*pFound);
    return pFound != nullptr;
}

// As in ChangeTester, the callback runs under the lock and must not call methods of this object.
void CTesterTables::ChangeEachTester(const std::function<void(CRelayDevice&)>& change) {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (auto& record : m_TesterTable.items())
        change(*record);
}

void CTesterTables::RemoveTester(std::string_view macText) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Compares the text exactly, including letter case, and removes every record that matches.
    m_TesterTable.items().remove_if([macText](const auto& r) { return r->m_strMac == macText; });
}

void CTesterTables::MarkBoundTesterInUse(int state) {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (auto& record : m_TesterTable.items()) {
        // Declared inside the loop so that a text that can't be parsed doesn't inherit the bytes
        // of the record before it.
        std::array<std::uint8_t, 6> mac{};
        ParseAddressText(record->m_strMac, mac);
        if (mac == m_BoundMac)
            record->m_nStatus = state;
    }
}

std::vector<COtherPc> CTesterTables::CopyOtherPcs() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return CopyItems(m_OtherPcs);
}

std::size_t CTesterTables::OtherPcCount() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_OtherPcs.GetCount();
}

void CTesterTables::AddOtherPc(const COtherPc& pc) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_OtherPcs.AddTail(std::make_unique<COtherPc>(pc));
}

void CTesterTables::StoreReply(std::span<const std::uint8_t> payload,
                               std::span<const std::uint8_t, 4> source,
                               std::span<const std::uint8_t, 6> sourceMac) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Cleared first, so a shorter reply leaves nothing of the previous one behind; a longer
    // payload is cut to the buffer.
    m_LastReply.fill(0);
    std::copy_n(payload.begin(), std::min(payload.size(), m_LastReply.size()), m_LastReply.begin());
    // Written after the payload so that the address and MAC handed in replace whatever the payload
    // holds at those places.
    std::copy(source.begin(), source.end(), m_LastReply.begin() + search::kRepAddress);
    std::copy(sourceMac.begin(), sourceMac.end(), m_LastReply.begin() + search::kRepMac);
}

search::ReplyBytes CTesterTables::LastReply() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_LastReply;
}

// The first matching case wins: known tester, known other PC, new tester, new other PC. So a
// sender already listed as a PC stays one even if its frame looks like a tester reply. Both PC
// cases leave the result's kind and record at their defaults.
CReplyRecorded CTesterTables::RecordReply(const CReplyOrigin& origin,
                                          std::span<const std::uint8_t> reply, bool bOtherPcRequest,
                                          int nSequence) {
    CReplyRecorded result;
    std::lock_guard<std::mutex> lock(m_Lock);
    if (CRelayDevice* pKnown = FindLocked(origin.strMac)) {
        UpdateTesterFromReply(*pKnown, reply);
        // A copy, because the record may change or go as soon as the lock is released.
        result.tester = *pKnown;
        result.kind = CReplyKind::KnownTester;
    } else if (COtherPc* pPc = FindOtherPcByMac(m_OtherPcs, origin.mac)) {
        pPc->m_Address = origin.ip;
        pPc->m_nAge = 1;
    } else if (origin.bTesterReply) {
        auto pNew = CreateTesterFromReply(reply, origin.strIp, origin.strMac, nSequence);
        // Copied before the move below, which leaves pNew empty.
        result.tester = *pNew;
        m_TesterTable.AddTail(std::move(pNew));
        // It answers the search now, so its default address is no longer a silent tester's.
        auto it = std::find(m_DefaultAddresses.begin(), m_DefaultAddresses.end(), origin.strIp);
        // Addresses and flags are parallel lists, so the position found in one is the index into
        // the other.
        if (it != m_DefaultAddresses.end())
            m_DefaultFlags[static_cast<std::size_t>(it - m_DefaultAddresses.begin())] = 0;
        result.kind = CReplyKind::NewTester;
    } else if (bOtherPcRequest) {
        auto pPc = std::make_unique<COtherPc>();
        pPc->m_Address = origin.ip;
        pPc->m_Mac = origin.mac;
        pPc->m_nAge = 1;
        m_OtherPcs.AddTail(std::move(pPc));
    }
    return result;
}

std::optional<CRelayDevice> CTesterTables::RefreshTesterAddress(const CReplyOrigin& origin,
                                                                std::span<const std::uint8_t> reply,
                                                                bool* pBound) {
    std::lock_guard<std::mutex> lock(m_Lock);
    CRelayDevice* pKnown = FindLocked(origin.strMac);
    if (!pKnown)
        return std::nullopt;
    UpdateTesterAddress(*pKnown, origin.strIp, reply);
    // Written only when the tester is known; after an empty result the caller's flag has its old
    // value.
    if (pBound)
        *pBound = origin.mac == m_BoundMac;
    return *pKnown;
}

search::RequestBytes CTesterTables::BuildQuery(std::uint8_t mode) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Changes the stored buffer, not just the returned copy, so LastSearchRequest shows this query
    // afterwards.
    search::WriteQueryFields(m_SearchRequest, m_BoundIp, m_BoundMac, mode);
    return m_SearchRequest;
}

CAddressTarget CTesterTables::AddressTarget() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Target;
}

void CTesterTables::SetAddressTarget(const CAddressTarget& target) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Target = target;
}

// Uses the target last given to SetAddressTarget, which therefore has to be called first.
std::optional<search::RequestBytes> CTesterTables::BuildSetAddress() {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Without a new address the buffer would still say "set address" with the last request's
    // mask and gateway; such a frame is not sent.
    if (!search::WriteSetAddressFields(m_SearchRequest, m_Target.mac, m_Target.ip, m_Target.mask,
                                       m_Target.gateway))
        return std::nullopt;
    return m_SearchRequest;
}

search::RequestBytes CTesterTables::LastSearchRequest() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_SearchRequest;
}

void CTesterTables::LoadDefaultList(std::vector<std::string> entries) {
    if (entries.size() > kDefaultListSize)
        entries.resize(kDefaultListSize);
    std::lock_guard<std::mutex> lock(m_Lock);
    m_DefaultAddresses = std::move(entries);
    // Every change to the address list has to keep the flags at the same length, since other
    // methods use an index from one in the other. A new list starts with all flags at 0.
    m_DefaultFlags.assign(m_DefaultAddresses.size(), 0);
}

std::string CTesterTables::DefaultListValue() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return JoinDefaultAddressList(m_DefaultAddresses);
}

std::vector<CDefaultEntry> CTesterTables::CopyDefaultList() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<CDefaultEntry> copy;
    copy.reserve(m_DefaultAddresses.size());
    for (std::size_t i = 0; i < m_DefaultAddresses.size(); ++i)
        copy.push_back({m_DefaultAddresses[i], m_DefaultFlags[i]});
    return copy;
}

// Index and address must both match. The caller may have worked from an older copy of the list,
// and the address test keeps the flag from landing on an entry that has since changed.
void CTesterTables::SetDefaultFlag(std::size_t index, const std::string& address, int flag) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (index < m_DefaultAddresses.size() && m_DefaultAddresses[index] == address)
        m_DefaultFlags[index] = flag;
}

bool CTesterTables::SetDefaultFlagOf(const std::string& address, int flag) {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto it = std::find(m_DefaultAddresses.begin(), m_DefaultAddresses.end(), address);
    if (it == m_DefaultAddresses.end())
        return false;
    m_DefaultFlags[static_cast<std::size_t>(it - m_DefaultAddresses.begin())] = flag;
    return true;
}

// Returns false when the list is full or already has the address; otherwise the entry starts with
// flag 0.
bool CTesterTables::AddDefaultAddress(const std::string& address) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_DefaultAddresses.size() >= kDefaultListSize ||
        std::find(m_DefaultAddresses.begin(), m_DefaultAddresses.end(), address) !=
            m_DefaultAddresses.end())
        return false;
    m_DefaultAddresses.push_back(address);
    m_DefaultFlags.push_back(0);
    return true;
}

void CTesterTables::ChangeDefaultAddress(const std::string& oldIp, const std::string& newIp) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // A true result is taken to mean that the list grew by one entry, so one flag is added to keep
    // both lengths equal.
    if (ReplaceDefaultAddress(m_DefaultAddresses, kDefaultListSize, oldIp, newIp))
        m_DefaultFlags.push_back(0);
}

// Both tables age under one lock, so no reply is recorded between the two steps. The result covers
// the testers only.
CAgingResult CTesterTables::Age() {
    std::lock_guard<std::mutex> lock(m_Lock);
    AgeOtherPcs(m_OtherPcs);
    return AgeTesterTable(m_TesterTable);
}

void CTesterTables::ClearOnLinkLoss() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_TesterTable.RemoveAllAndDelete();
    m_OtherPcs.RemoveAllAndDelete();
    // The default addresses themselves stay; only what was learned about them is forgotten. Clear,
    // by contrast, leaves the flags alone.
    std::fill(m_DefaultFlags.begin(), m_DefaultFlags.end(), 0);
}

void CTesterTables::Clear() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_TesterTable.RemoveAllAndDelete();
    m_OtherPcs.RemoveAllAndDelete();
}

CBoundTester CTesterTables::BoundTester() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    // MAC and address are read under one lock, so they belong together.
    return {m_BoundMac, m_BoundIp};
}

std::array<std::uint8_t, 6> CTesterTables::BoundMac() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_BoundMac;
}

void CTesterTables::SetBoundMac(const std::array<std::uint8_t, 6>& mac) {
    std::lock_guard<std::mutex> lock(m_Lock);
    // The bound address keeps its old value, and the published record takes on the new MAC only
    // with the next Publish.
    m_BoundMac = mac;
}

void CTesterTables::SetBoundTester(const CBoundTester& bound) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_BoundMac = bound.mac;
    m_BoundIp = bound.ip;
}

CTesterState CTesterTables::PublishedRecord() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_TesterState;
}

void CTesterTables::SetPublishedRecord(const CTesterState& state) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_TesterState = state;
}

// With a record, address, mask, gateway and status come from it and the address argument is
// ignored; without one they are derived from that text. A null pMac keeps the current bound MAC.
CPublication CTesterTables::Publish(const std::string& address, const CRelayDevice* pRecord,
                                    const std::array<std::uint8_t, 6>* pMac) {
    using namespace testerstate;
    CPublication result;
    std::lock_guard<std::mutex> lock(m_Lock);
    if (pMac)
        m_BoundMac = *pMac;
    // Saved before anything is overwritten, so the caller can compare the old and the new address.
    std::copy_n(m_TesterState.begin() + kIp, 4, result.before.begin());
    // A text that is no address leaves the last one in place.
    Ip ip = result.before;
    if (pRecord) {
        ParseAddressText(pRecord->m_strIP, ip);
        std::copy(pRecord->m_Mask.begin(), pRecord->m_Mask.end(), m_TesterState.begin() + kMask);
        std::copy(pRecord->m_Gateway.begin(), pRecord->m_Gateway.end(),
                  m_TesterState.begin() + kGateway);
        // Only the low byte is published: a status of 257 would appear as 1.
        m_TesterState[kStatus] = static_cast<std::uint8_t>(pRecord->m_nStatus & 0xFF);
    } else {
        ParseAddressText(address, ip);
        const Ip mask{255, 255, 255, 0};
        // Keeps the first three parts and sets the last to 1, so an address ending in 153 gets the
        // gateway ending in 1. If the text gave no address, the previous one is the base.
        const Ip gateway{ip[0], ip[1], ip[2], 1};
        std::copy(mask.begin(), mask.end(), m_TesterState.begin() + kMask);
        std::copy(gateway.begin(), gateway.end(), m_TesterState.begin() + kGateway);
        m_TesterState[kStatus] = 0;
    }
    m_BoundIp = ip;
    std::copy(ip.begin(), ip.end(), m_TesterState.begin() + kIp);
    // Must be compared before the copy below, which makes both equal. The comparison is with the
    // last published MAC, so a change made earlier through SetBoundMac is reported here too.
    result.bMacChanged =
        !std::equal(m_BoundMac.begin(), m_BoundMac.end(), m_TesterState.begin() + kMac);
    std::copy(m_BoundMac.begin(), m_BoundMac.end(), m_TesterState.begin() + kMac);
    result.published = ip;
    return result;
}
