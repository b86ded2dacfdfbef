// The engine's tables under its tables lock: the default address list and its configuration
// value, the aging cycle, the clearing on link loss and the copies the dialogs read.
#include "app/IniFile.h"
#include "capture/CWinpcapCapture.h"
#include "capture/TesterTables.h"

namespace {

constexpr char kKeyDeviceIpDefault[] = "DeviceIPDefault";

// Takes no lock itself, so callers hold m_TablesLock for the whole copy. Each object is copied by
// value, so the result stays usable after the list deletes its own.
template <typename T>
std::vector<T> CopyItems(const CBaseObjectListOf<T>& list) {
    std::vector<T> copy;
    copy.reserve(list.GetCount());
    for (const auto& item : list.items())
        copy.push_back(*item);
    return copy;
}

}  // namespace

void CWinpcapCapture::LoadDefaultAddressList() {
    // The configuration is read and parsed before the lock is taken, so file access never holds up
    // the threads using the tables.
    std::vector<std::string> entries = ParseDefaultAddressList(
        ReadConfigValue(kSectionConnectDevice, kKeyDeviceIpDefault), kDefaultListSize);
    {
        std::lock_guard<std::mutex> lock(m_TablesLock);
        // Runs over every slot, not just the new entries: with 3 entries, slots 0 to 2 are filled
        // and 3 to 259 emptied, so nothing of a longer earlier list remains.
        for (unsigned i = 0; i < kDefaultListSize; ++i) {
            m_DefaultAddresses[i] = i < entries.size() ? std::move(entries[i]) : std::string();
            m_DefaultFlags[i] = 0;
        }
        // Moving the strings out left the vector's size unchanged, so it still gives the count.
        m_nDefaultCount = static_cast<unsigned>(entries.size());
    }
    m_bListRefresh.store(0);
}

bool CWinpcapCapture::SaveDefaultAddressList() {
    std::string value;
    {
        std::lock_guard<std::mutex> lock(m_TablesLock);
        // Only the first m_nDefaultCount slots are joined; the empty ones behind them stay out of
        // the value.
        value = JoinDefaultAddressList(
            std::span<const std::string>(m_DefaultAddresses, m_nDefaultCount));
    }
    // Written from the joined text after the lock is released. A failed write is reported and
    // leaves the list in memory as it was.
    try {
        WriteConfigValue(kSectionConnectDevice, kKeyDeviceIpDefault, value);
    } catch (const CIniFileException& e) {
        ReportConfigWriteFailure(e);
        return false;
    }
    return true;
}

// Ages both tables under one lock, so no reader sees one aged without the other; the result is the
// tester table's alone.
CAgingResult CWinpcapCapture::AgeTables() {
    std::lock_guard<std::mutex> lock(m_TablesLock);
    AgeProgramList(m_ProgramList);
    return AgeTesterTable(m_TesterTable);
}

void CWinpcapCapture::ClearTablesOnLinkLoss() {
    std::lock_guard<std::mutex> lock(m_TablesLock);
    m_TesterTable.RemoveAllAndDelete();
    m_ProgramList.RemoveAllAndDelete();
    // Addresses and their count stay; only the flags go back to 0.
    for (int& flag : m_DefaultFlags)
        flag = 0;
}

std::vector<CRelayDevice> CWinpcapCapture::CopyTesterTable() const {
    std::lock_guard<std::mutex> lock(m_TablesLock);
    return CopyItems(m_TesterTable);
}

std::vector<CZentrimaxPrg> CWinpcapCapture::CopyProgramList() const {
    std::lock_guard<std::mutex> lock(m_TablesLock);
    return CopyItems(m_ProgramList);
}

std::vector<CDefaultEntry> CWinpcapCapture::CopyDefaultList() const {
    std::lock_guard<std::mutex> lock(m_TablesLock);
    std::vector<CDefaultEntry> copy;
    copy.reserve(m_nDefaultCount);
    for (unsigned i = 0; i < m_nDefaultCount; ++i)
        copy.push_back({m_DefaultAddresses[i], m_DefaultFlags[i]});
    return copy;
}

void CWinpcapCapture::SetDefaultFlag(std::size_t index, const std::string& address, int flag) {
    std::lock_guard<std::mutex> lock(m_TablesLock);
    // The index may come from an earlier copy of the list, so the address must still match. The
    // range test comes first: with 3 entries, index 3 is ignored.
    if (index < m_nDefaultCount && m_DefaultAddresses[index] == address)
        m_DefaultFlags[index] = flag;
}
