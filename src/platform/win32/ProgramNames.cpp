#include "platform/ProgramNames.h"

namespace platform {

// The test program and the single-instance test know the program by this image name.
const char kProgramImageName[] = "Tolvar Center.exe";
const char kHookLibraryFileName[] = "ZMService.dll";

}  // namespace platform
