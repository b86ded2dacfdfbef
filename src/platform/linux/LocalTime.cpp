#include "platform/LocalTime.h"

namespace platform {

void FormatLocalClock(std::time_t seconds, char (&text)[16]) {
    std::tm local{};
    if (!localtime_r(&seconds, &local) || std::strftime(text, sizeof(text), "%H:%M:%S", &local) == 0)
        text[0] = '\0';
}

}  // namespace platform
