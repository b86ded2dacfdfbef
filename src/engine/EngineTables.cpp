// The default address list's configuration value, read into the tester tables and written back.
#include "capture/TesterTables.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"

namespace {

constexpr char kKeyDeviceIpDefault[] = "DeviceIPDefault";

}  // namespace

void CEngine::LoadDefaultAddressList() {
    m_Tables.LoadDefaultList(
        ParseDefaultAddressList(ReadConfigValue(kSectionConnectDevice, kKeyDeviceIpDefault),
                                CTesterTables::kDefaultListSize));
    m_bListRefresh.store(0);
}

bool CEngine::SaveDefaultAddressList() {
    const std::string value = m_Tables.DefaultListValue();
    try {
        WriteConfigValue(kSectionConnectDevice, kKeyDeviceIpDefault, value);
    } catch (const CIniFileException& e) {
        ReportConfigWriteFailure(e);
        return false;
    }
    return true;
}
