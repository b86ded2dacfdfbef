#include "common/CaptureRightText.h"

namespace {

constexpr char kCardOpenFailedMessage[] = "Can't open the selected network card!";

}  // namespace

std::string BuildCaptureRightText(const std::string& exePath) {
    return "This program lacks the right to capture network traffic (CAP_NET_RAW), so it cannot "
           "see the testers. Grant it with: sudo setcap cap_net_raw,cap_net_admin+ep " +
           exePath;
}

std::string BuildCardOpenFailedText(bool bHasCaptureRight, const std::string& exePath) {
    std::string text = kCardOpenFailedMessage;
    if (!bHasCaptureRight)
        text += "\n" + BuildCaptureRightText(exePath);
    return text;
}
