#pragma once
// Wall-clock texts of the local time zone.
#include <ctime>

namespace platform {

// The broken-down local time of seconds; false when it cannot be converted. Per platform.
bool ToLocalTime(std::time_t seconds, std::tm& local);
// "%H:%M:%S" of the given seconds in local time; "" when the time cannot be converted.
void FormatLocalClock(std::time_t seconds, char (&text)[16]);

}  // namespace platform
