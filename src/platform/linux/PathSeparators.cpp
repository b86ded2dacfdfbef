/*
 * Supplies the path separator characters for Linux, a slash alone.
 */
#include "platform/PathSeparators.h"

namespace platform {

const char* PathSeparators() {
    return "/";
}

}  // namespace platform
