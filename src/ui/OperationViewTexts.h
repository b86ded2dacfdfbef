#pragma once
// The operation view's diagnostic texts, built from copies of the engine's state so that they can
// be checked without a window: the card details report, the monitor state and the binding line.
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "netcfg/NetCardInfo.h"

// The main frame's list of captured frames: its columns' headings and widths (pixels), the same
// in every toolkit.
struct CCaptureListColumn {
    const char* heading;
    int width;
};
inline constexpr CCaptureListColumn kCaptureListColumns[] = {
    {"序号", 45},     {"时间", 80}, {"长度", 45},       {"源MAC", 125},
    {"目的MAC", 125}, {"类型", 60}, {"源IP/端口", 140}, {"目的IP/端口", 140}};

// The card details report of every inventory record ("" for an empty inventory).
std::string BuildCardDetailsText(std::span<const NetCardInfo> cards);

struct CMonitorStateInput {
    std::array<std::uint8_t, 4> cardIp{};  // first address of the chosen card
    std::array<std::uint8_t, 4> boundIp{};
    bool bBound = false;
    bool bKivaRunning = false;
    std::string strCardDescription;
    std::array<std::uint8_t, 6> boundMac{};
    std::array<std::uint8_t, 4> testerIp{};  // address of the published tester record
    int nInSubnet = 0;                       // IsTesterInAdapterSubnet
};
std::string BuildMonitorStateText(const CMonitorStateInput& input);

struct CBindingInfoInput {
    std::array<std::uint8_t, 4> testerIp{};
    std::array<std::uint8_t, 4> testerMask{};
    std::array<std::uint8_t, 4> testerGateway{};
    std::array<std::uint8_t, 6> boundMac{};
    std::string strConnectIp;
    std::uint8_t nWordZentrimax = 0;
    std::uint8_t nWordCenter = 0;
    std::uint8_t nZMStart = 0;
    std::uint8_t nZMStop = 0;
};
std::string BuildBindingInfoLine(const CBindingInfoInput& input);
