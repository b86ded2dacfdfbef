/*
 * Derives a tester's MAC, address, serial and name from one integer k, so the same k and status
 * give the same reply frame. The setup object redirects the program to a temporary folder, then
 * builds an engine on the fake adapter. AddTesters passes frames through Feed to HandleFrame.
 */
#include "BenchEngine.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "TestFrames.h"
#include "common/AddressText.h"
#include "common/IniFile.h"
#include "platform/AppDirectory.h"

namespace benchengine {

// The low 16 bits of k fill the last two bytes: k = 300 (0x012C) ends in 01:2c.
Mac TesterMac(int k) {
    return {
        0x02, 0x00, 0x00, 0x01, static_cast<std::uint8_t>(k >> 8), static_cast<std::uint8_t>(k)};
}

Ip TesterIp(int k) {
    return {192, 168, 2, static_cast<std::uint8_t>(k % 250 + 1)};
}

std::string TesterMacText(int k) {
    return FormatMac(TesterMac(k));
}

Bytes TesterReplyFrame(int k, std::uint8_t status) {
    testframes::TesterReply reply;
    reply.status = status;
    reply.gateway = {192, 168, 2, 254};
    char text[40];
    std::snprintf(text, sizeof(text), "TS%04d", k + 1);
    reply.serial = text;
    reply.model = "TVR-6600";
    std::snprintf(text, sizeof(text), "Bench tester %d", k + 1);
    reply.name = text;
    const Ip ip = TesterIp(k);
    return testframes::Ethernet(
        testframes::kGroupMac, TesterMac(k), 0x0800,
        testframes::Ipv4(ip, testframes::kGroupIp, 17, testframes::Udp(5100, 3915, reply.Build())));
}

int Feed(CEngine& engine, const Bytes& frame) {
    CFrameHeader header = testframes::Header(frame.size());
    return engine.HandleFrame(frame, &header);
}

CBenchSetup::CBenchSetup() {
    std::string dir = (std::filesystem::temp_directory_path() / "tolvar-bench-XXXXXX").string();
    if (!mkdtemp(dir.data())) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    m_Home = dir;
    // Must precede EnsureConfigFile, so that the configuration is created in the temporary folder.
    platform::SetAppDirectoryOverride(dir);
    EnsureConfigFile();

    m_pAdapters->AddAdapter({"eth0 Ethernet adapter (e1000e)",
                             "eth0",
                             FormatMac(kPcMac),
                             {FormatIp(kPcIp)},
                             {"255.255.255.0"},
                             {"192.168.1.1"},
                             false});
    m_pEngine = std::make_unique<CBenchEngine>();
    m_pEngine->m_AdapterInventory.SetAdapterConfig(m_pAdapters);
    m_pEngine->m_AdapterInventory.EnumerateAdapters();
    m_pEngine->m_AdapterInventory.SelectAdapter(false, 0);
}

CBenchSetup::~CBenchSetup() {
    // The engine goes first, while its folder and the override still exist.
    m_pEngine.reset();
    platform::SetAppDirectoryOverride("");
    std::error_code ignored;
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::filesystem::remove_all(m_Home, ignored);
}

void CBenchSetup::AddTesters(int count) {
    for (int k = 0; k < count; ++k)
        Feed(*m_pEngine, TesterReplyFrame(k));
}

void CBenchSetup::RenewLives() {
    m_pEngine->Tables().ChangeEachTester([](CRelayDevice& device) {
        device.m_nLife = 3;
        device.m_bAlive = 1;
    });
}

}  // namespace benchengine
