#pragma once
// Wall-clock texts of the local time zone.
#include <ctime>

namespace platform {

// "%H:%M:%S" of the given seconds in local time; "" when the time cannot be converted.
void FormatLocalClock(std::time_t seconds, char (&text)[16]);

}  // namespace platform
