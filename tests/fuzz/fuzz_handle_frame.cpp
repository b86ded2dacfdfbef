// Fuzz target: any octets as a captured frame go through HandleFrame and, when they carry the
// marker, the discovery hand-over into the tables; the reply and request codecs must invert each
// other on whatever the frame holds. The engine is made without threads or capture, so nothing
// is sent: set-address requests find no open capture.
//
// Input: byte 0 steers the capture header (bit 7: the header claims more than the buffer holds;
// bits 0-6: how many bytes it claims more, or how many fewer were captured); the rest is the frame.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "capture/CDataPacket.h"
#include "engine/CEngine.h"
#include "platform/AppDirectory.h"
#include "wire/SearchFrames.h"

namespace {

// The engine as the capture thread sees it, minus what would reach the machine: no adapter
// enumeration on an unlisted own address and no neighbour resolution when a tester is bound.
class CFuzzEngine : public CEngine {
protected:
    void OnUnlistedOwnAddress() override {}
    void ResolveNeighbour(const std::array<std::uint8_t, 4>&) override {}
};

CFuzzEngine* g_pEngine = nullptr;
unsigned g_nRuns = 0;
std::string g_strHome;

void RemoveHome() {
    std::error_code ignored;
    std::filesystem::remove_all(g_strHome, ignored);
}

void Check(bool condition) {
    if (!condition)
        __builtin_trap();
}

// A decoded text once more through the blank padding: its own trailing blanks go with the padding
// (the first character stays), and an empty field comes back as one blank.
std::string Repadded(std::string text) {
    if (text.empty())
        return " ";
    while (text.size() > 1 && text.back() == ' ')
        text.pop_back();
    return text;
}

void CheckCodecs(std::span<const std::uint8_t> payload) {
    search::SearchReply reply = search::DecodeSearchReply(payload);
    search::SearchReply again = search::DecodeSearchReply(search::EncodeSearchReply(reply));
    Check(again.address == reply.address && again.status == reply.status &&
          again.mask == reply.mask && again.gateway == reply.gateway && again.mac == reply.mac);
    Check(again.serial == Repadded(reply.serial) && again.model == Repadded(reply.model) &&
          again.name == Repadded(reply.name));
    if (auto request = search::DecodeSearchRequest(payload)) {
        search::RequestBytes bytes = search::EncodeSearchRequest(*request);
        Check(std::equal(bytes.begin(), bytes.end(), payload.begin()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The engine reads and writes its configuration: keep that in a folder of its own.
    std::string dir = (std::filesystem::temp_directory_path() / "tolvar-fuzz-XXXXXX").string();
    if (!mkdtemp(dir.data()))
        std::abort();
    g_strHome = dir;
    std::atexit(RemoveHome);
    platform::SetAppDirectoryOverride(dir);
    // Com_Mode 1: the bound tester's reply rebinds it but starts no subnet repair, which would
    // read the machine's adapters on every such frame.
    g_pEngine = new CFuzzEngine;
    g_pEngine->RunState().m_nComMode.store(1);
    const std::uint8_t mac[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x05};
    const std::uint8_t ip1[4] = {192, 168, 1, 5};
    const std::uint8_t ip2[4] = {10, 0, 0, 5};
    const std::uint8_t mask[4] = {255, 255, 255, 0};
    std::memcpy(g_pEngine->m_CurrentAdapter.mac, mac, 6);
    std::memcpy(g_pEngine->m_CurrentAdapter.addresses[0], ip1, 4);
    std::memcpy(g_pEngine->m_CurrentAdapter.addresses[1], ip2, 4);
    std::memcpy(g_pEngine->m_CurrentAdapter.masks[0], mask, 4);
    g_pEngine->m_SubnetPrefix = {192, 168, 1, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    g_pEngine->Tables().SetBoundMac({0xA4, 0x5E, 0x60, 0x01, 0x02, 0x03});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::uint8_t control = data[0];
    // An exact-size copy, so that a read past the frame is caught.
    const std::size_t frameSize = size - 1;
    std::unique_ptr<std::uint8_t[]> frame(new std::uint8_t[frameSize ? frameSize : 1]);
    std::memcpy(frame.get(), data + 1, frameSize);

    CFrameHeader header;
    const std::size_t delta = control & 0x7F;
    header.nCaptured = static_cast<std::uint32_t>(
        (control & 0x80) ? frameSize + delta : frameSize - std::min(frameSize, delta));
    header.nWire = static_cast<std::uint32_t>(frameSize);
    g_pEngine->HandleFrame({frame.get(), frameSize}, &header);

    CDataPacket packet = CDataPacket::Decode({frame.get(), frameSize}, header.nWire, 0);
    Check(packet.m_nPayloadLength >= 0 &&
          packet.m_nPayloadLength <= static_cast<int>(CDataPacket::kMaxPayload));
    CheckCodecs({packet.m_Payload.data(), static_cast<std::size_t>(packet.m_nPayloadLength)});

    // The tables must stay bounded: age them as the tester monitor would.
    if (++g_nRuns % 64 == 0)
        g_pEngine->Tables().Age();
    return 0;
}
