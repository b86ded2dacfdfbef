/*
 * Breaks a time down into local time with localtime_r, which uses the caller's buffer.
 */
#include "platform/LocalTime.h"

namespace platform {

bool ToLocalTime(std::time_t seconds, std::tm& local) {
    return localtime_r(&seconds, &local) != nullptr;
}

}  // namespace platform
