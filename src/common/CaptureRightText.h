#pragma once
// What the operator is told when the program lacks the right to capture: said on standard error
// at start-up and after a card-open failure in the message dialog, where the operator reads it.
#include <string>

// Why no card can be opened without the capture right, and the command that grants it to the
// program at exePath.
std::string BuildCaptureRightText(const std::string& exePath);

// The message after the chosen card could not be opened: the fixed line, and without the capture
// right also the reason and the remedy.
std::string BuildCardOpenFailedText(bool bHasCaptureRight, const std::string& exePath);
