#include "platform/LocalTime.h"

#include <cstring>

namespace platform {

void FormatLocalClock(std::time_t seconds, char (&text)[16]) {
    // The capture thread formats a text for every frame, and frames come many to a second:
    // the conversion (time zone rules, strftime) runs once per second and thread.
    thread_local std::time_t cachedSeconds = 0;
    thread_local bool cachedValid = false;
    thread_local char cachedText[16] = {};
    if (cachedValid && seconds == cachedSeconds) {
        std::memcpy(text, cachedText, sizeof(text));
        return;
    }
    std::tm local{};
    if (!ToLocalTime(seconds, local) || std::strftime(text, sizeof(text), "%H:%M:%S", &local) == 0)
        text[0] = '\0';
    std::memcpy(cachedText, text, sizeof(text));
    cachedSeconds = seconds;
    cachedValid = true;
}

}  // namespace platform
