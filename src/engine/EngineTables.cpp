// The engine's tables under its tables lock: the default address list and its configuration
// value, the aging cycle, the clearing on link loss and the copies the dialogs read.
#include "capture/TesterTables.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"

namespace {

constexpr char kKeyDeviceIpDefault[] = "DeviceIPDefault";

template <typename T>
std::vector<T> CopyItems(const COwningList<T>& list) {
    std::vector<T> copy;
    copy.reserve(list.GetCount());
    for (const auto& item : list.items())
        copy.push_back(*item);
    return copy;
}

}  // namespace

void CEngine::LoadDefaultAddressList() {
    std::vector<std::string> entries = ParseDefaultAddressList(
        ReadConfigValue(kSectionConnectDevice, kKeyDeviceIpDefault), kDefaultListSize);
    {
        std::lock_guard<std::mutex> lock(m_TablesLock);
        for (unsigned i = 0; i < kDefaultListSize; ++i) {
            m_DefaultAddresses[i] = i < entries.size() ? std::move(entries[i]) : std::string();
            m_DefaultFlags[i] = 0;
        }
        m_nDefaultCount = static_cast<unsigned>(entries.size());
    }
    m_bListRefresh.store(0);
}

bool CEngine::SaveDefaultAddressList() {
    std::string value;
    {
        std::lock_guard<std::mutex> lock(m_TablesLock);
        value = JoinDefaultAddressList(
            std::span<const std::string>(m_DefaultAddresses, m_nDefaultCount));
    }
    try {
        WriteConfigValue(kSectionConnectDevice, kKeyDeviceIpDefault, value);
    } catch (const CIniFileException& e) {
        ReportConfigWriteFailure(e);
        return false;
    }
    return true;
}

CAgingResult CEngine::AgeTables() {
    std::lock_guard<std::mutex> lock(m_TablesLock);
    AgeOtherPcs(m_OtherPcs);
    return AgeTesterTable(m_TesterTable);
}

void CEngine::ClearTablesOnLinkLoss() {
    std::lock_guard<std::mutex> lock(m_TablesLock);
    m_TesterTable.RemoveAllAndDelete();
    m_OtherPcs.RemoveAllAndDelete();
    for (int& flag : m_DefaultFlags)
        flag = 0;
}

std::vector<CRelayDevice> CEngine::CopyTesterTable() const {
    std::lock_guard<std::mutex> lock(m_TablesLock);
    return CopyItems(m_TesterTable);
}

std::vector<COtherPc> CEngine::CopyOtherPcs() const {
    std::lock_guard<std::mutex> lock(m_TablesLock);
    return CopyItems(m_OtherPcs);
}

std::vector<CDefaultEntry> CEngine::CopyDefaultList() const {
    std::lock_guard<std::mutex> lock(m_TablesLock);
    std::vector<CDefaultEntry> copy;
    copy.reserve(m_nDefaultCount);
    for (unsigned i = 0; i < m_nDefaultCount; ++i)
        copy.push_back({m_DefaultAddresses[i], m_DefaultFlags[i]});
    return copy;
}

void CEngine::SetDefaultFlag(std::size_t index, const std::string& address, int flag) {
    std::lock_guard<std::mutex> lock(m_TablesLock);
    if (index < m_nDefaultCount && m_DefaultAddresses[index] == address)
        m_DefaultFlags[index] = flag;
}
