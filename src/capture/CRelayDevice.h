#pragma once
// Records of the engine's tables: testers that answer the search and other PCs that search.
#include <array>
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CObject {
public:
    virtual ~CObject() = default;
};

class CRelayDevice : public CObject {
public:
    int m_nValid = 1;
    std::string m_strName;
    std::string m_strIP;
    std::array<std::uint8_t, 4> m_Mask{0xFF, 0xFF, 0xFF, 0x00};
    std::array<std::uint8_t, 4> m_Gateway{};
    std::string m_strSN;
    std::string m_strModel;
    std::string m_strMac;
    int m_bAlive = 0;
    int m_nStatus = 0;
    int m_nLife = 3;
    int m_nSequence = 0;
};

class COtherPc : public CObject {
public:
    std::array<std::uint8_t, 4> m_Address{};
    std::array<std::uint8_t, 6> m_Mac{};
    int m_nAge = 0;
};

// What one aging cycle found in the tester table.
struct CAgingResult {
    int nAlive = 0;        // records still alive after the cycle
    bool bHasIp1 = false;  // a record walked had the address text 192.168.1.133
    bool bHasIp2 = false;  // ... 192.168.1.153
};

// Where a discovery frame came from, as its own headers say.
struct CReplyOrigin {
    std::array<std::uint8_t, 4> ip{};
    std::array<std::uint8_t, 6> mac{};
    std::string strIp;          // "%d.%d.%d.%d"
    std::string strMac;         // lower-case "%02x:...:%02x"
    bool bTesterReply = false;  // the payload holds "SEARCHTOLVAR"
};

// One entry of the default address list with its flag (1: a device answers the tester channel
// there but not the search).
struct CDefaultEntry {
    std::string strAddress;
    int nFlag = 0;
};

// Owning list in discovery order; destruction deletes every element.
template <typename T>
class COwningList {
public:
    using Items = std::list<std::unique_ptr<T>>;
    void AddTail(std::unique_ptr<T> item) { m_Items.push_back(std::move(item)); }
    void RemoveAllAndDelete() { m_Items.clear(); }
    std::size_t GetCount() const { return m_Items.size(); }
    bool IsEmpty() const { return m_Items.empty(); }
    Items& items() { return m_Items; }
    const Items& items() const { return m_Items; }

private:
    Items m_Items;
};

using CTesterList = COwningList<CRelayDevice>;
using COtherPcList = COwningList<COtherPc>;
