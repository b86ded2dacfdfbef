#pragma once
// The engine's tables behind one lock: the testers that answer the search, the other PCs that
// search, the default address list with its flags, the bound tester (MAC, address and the
// published record) and the search request and last reply that carry them. Every operation takes
// the lock only to copy or change and calls nothing outside while holding it; readers get copies.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CRelayDevice.h"
#include "wire/SearchFrames.h"
#include "wire/TesterState.h"

// The published record of the bound tester: address, mask, gateway, MAC, status.
using CTesterState = std::array<std::uint8_t, testerstate::kSize>;

// The bound tester as the search query and the status report carry it.
struct CBoundTester {
    std::array<std::uint8_t, 6> mac{};
    std::array<std::uint8_t, 4> ip{};
};

// What a publication of the bound tester changed: the engine resolves a new MAC's address and
// tells the view about a new address.
struct CPublication {
    std::array<std::uint8_t, 4> published{};
    std::array<std::uint8_t, 4> before{};
    bool bMacChanged = false;
};

// A set-address request's fields: the tester's MAC and its new address, mask and gateway.
struct CAddressTarget {
    std::array<std::uint8_t, 6> mac{};
    std::array<std::uint8_t, 4> ip{};
    std::array<std::uint8_t, 4> mask{};
    std::array<std::uint8_t, 4> gateway{1, 1, 1, 1};
};

// What a discovery frame was to the tables.
enum class CReplyKind { Nothing, KnownTester, NewTester };
struct CReplyRecorded {
    CReplyKind kind = CReplyKind::Nothing;
    CRelayDevice tester;  // the record after the frame, for the two tester kinds
};

class CTesterTables {
public:
    static constexpr unsigned kDefaultListSize = 260;

    CTesterTables();
    CTesterTables(const CTesterTables&) = delete;
    CTesterTables& operator=(const CTesterTables&) = delete;

    // ---- tester table ----
    std::vector<CRelayDevice> CopyTesterTable() const;
    std::optional<CRelayDevice> FindTesterByMac(std::string_view macText) const;
    void AddTester(const CRelayDevice& record);
    // Applies change to the record with the MAC; false when there is none.
    bool ChangeTester(std::string_view macText, const std::function<void(CRelayDevice&)>& change);
    // Applies change to every record (a benchmark's or a test's refresh of the whole table).
    void ChangeEachTester(const std::function<void(CRelayDevice&)>& change);
    void RemoveTester(std::string_view macText);
    // The status of the bound tester's record (the test program took or left it).
    void MarkBoundTesterInUse(int state);

    // ---- other PCs ----
    std::vector<COtherPc> CopyOtherPcs() const;
    std::size_t OtherPcCount() const;
    void AddOtherPc(const COtherPc& pc);

    // ---- discovery ----
    // Keeps the reply payload with the sender's address and MAC from the frame's own headers.
    void StoreReply(std::span<const std::uint8_t> payload, std::span<const std::uint8_t, 4> source,
                    std::span<const std::uint8_t, 6> sourceMac);
    search::ReplyBytes LastReply() const;
    // A reply (or another PC's request) from origin: a known tester is refreshed, another PC's age
    // set back, a new tester added (its default-address flag cleared) or a new PC listed.
    CReplyRecorded RecordReply(const CReplyOrigin& origin, std::span<const std::uint8_t> reply,
                               bool bOtherPcRequest, int nSequence);
    // The known tester's address and mask from the reply; nullopt when the record went meanwhile.
    // *pBound tells whether it is the bound tester.
    std::optional<CRelayDevice> RefreshTesterAddress(const CReplyOrigin& origin,
                                                     std::span<const std::uint8_t> reply,
                                                     bool* pBound);

    // ---- search requests ----
    // The query for the bound tester with the mode byte, kept as the last request.
    search::RequestBytes BuildQuery(std::uint8_t mode);
    // The tester to move and where, kept for the next set-address request.
    CAddressTarget AddressTarget() const;
    void SetAddressTarget(const CAddressTarget& target);
    // The set-address request for the kept target; nullopt (the last request unchanged) when the
    // new address starts 0.0.
    std::optional<search::RequestBytes> BuildSetAddress();
    search::RequestBytes LastSearchRequest() const;

    // ---- default address list ----
    void LoadDefaultList(std::vector<std::string> entries);
    // The list as its configuration value.
    std::string DefaultListValue() const;
    std::vector<CDefaultEntry> CopyDefaultList() const;
    // Sets the flag of entry index when it still holds address (the list may have changed).
    void SetDefaultFlag(std::size_t index, const std::string& address, int flag);
    // The flag of the first entry holding address; false when none does.
    bool SetDefaultFlagOf(const std::string& address, int flag);
    // Appends address with flag 0 unless listed or the list is full; true when appended.
    bool AddDefaultAddress(const std::string& address);
    // A tester's address changed from oldIp to newIp (ReplaceDefaultAddress); an appended entry
    // has flag 0.
    void ChangeDefaultAddress(const std::string& oldIp, const std::string& newIp);

    // ---- aging ----
    CAgingResult Age();
    // The card's link went away: both tables emptied, every default flag cleared.
    void ClearOnLinkLoss();
    void Clear();

    // ---- the bound tester ----
    CBoundTester BoundTester() const;
    std::array<std::uint8_t, 6> BoundMac() const;
    void SetBoundMac(const std::array<std::uint8_t, 6>& mac);
    void SetBoundTester(const CBoundTester& bound);
    CTesterState PublishedRecord() const;
    void SetPublishedRecord(const CTesterState& state);
    // Makes the tester (a record, or only an address text with the mask 255.255.255.0 and the
    // gateway .1) the published record and the bound address; with pMac also the bound MAC.
    CPublication Publish(const std::string& address, const CRelayDevice* pRecord,
                         const std::array<std::uint8_t, 6>* pMac);

private:
    mutable std::mutex m_Lock;
    CTesterList m_TesterTable;
    COtherPcList m_OtherPcs;
    std::vector<std::string> m_DefaultAddresses;  // at most kDefaultListSize
    std::vector<int> m_DefaultFlags;              // one per address
    search::RequestBytes m_SearchRequest{};
    search::ReplyBytes m_LastReply{};
    CTesterState m_TesterState{};
    std::array<std::uint8_t, 6> m_BoundMac{};
    std::array<std::uint8_t, 4> m_BoundIp{};
    CAddressTarget m_Target;

    CRelayDevice* FindLocked(std::string_view macText);
};
