// The Linux side of tester-sim: the interface it serves on, changing its address for real,
// the record file, and the guard that keeps it out of the machine's own network namespace.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "SimTester.h"

namespace tsim {

struct SInterfaceInfo {
    unsigned nIndex = 0;
    Mac mac{};
    std::optional<Ipv4> ip;
    int nPrefix = 0;
    std::optional<Ipv4> gateway;  // default route through this interface
};

std::optional<SInterfaceInfo> QueryInterface(const std::string& strName);

// scripts/lab names its namespaces tvl<ID>-<NS>.
inline constexpr const char* kLabNamespacePrefix = "tvl";
// The name of the lab namespace this process runs in, or nothing (strDetail says why) when it
// runs anywhere else, the machine's own network namespace included.
std::optional<std::string> LabNamespaceName(std::string& strDetail);

std::optional<InfoRecord> LoadRecordFile(const std::string& strPath, std::string& strDetail);

class CSimLinuxHost : public ISimHost {
public:
    CSimLinuxHost(std::string strInterface, std::string strRecordFile);

    std::optional<Ipv4> LiveAddress() override;
    bool ChangeAddress(const Ipv4& ip, int nPrefix, const Ipv4& gateway,
                       std::string& strDetail) override;
    bool SaveRecord(const InfoRecord& rec, std::string& strDetail) override;
    std::int64_t NowMs() override;

private:
    std::string m_strInterface;
    std::string m_strRecordFile;
    std::chrono::steady_clock::time_point m_Start = std::chrono::steady_clock::now();
};

}  // namespace tsim
