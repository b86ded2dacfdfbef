/*
 * Defines the program's image name and the hook library's file name.
 */
#include "platform/ProgramNames.h"

namespace platform {

const char kProgramImageName[] = "tolvar-center";
const char kHookLibraryFileName[] = "libZMService.so";

}  // namespace platform
