/*
 * Builds the operator's messages for a missing capture right: the platform layer supplies the
 * remedy text, and the card-open failure message appends it only when the right is lacking.
 */
#include "common/CaptureRightText.h"

#include "platform/Signals.h"

namespace {

constexpr char kCardOpenFailedMessage[] = "Can't open the selected network card!";

}  // namespace

std::string BuildCaptureRightText(const std::string& exePath) {
    return platform::CaptureRightRemedy(exePath);
}

std::string BuildCardOpenFailedText(bool bHasCaptureRight, const std::string& exePath) {
    std::string text = kCardOpenFailedMessage;
    if (!bHasCaptureRight) {
        text += '\n';
        text += BuildCaptureRightText(exePath);
    }
    return text;
}
