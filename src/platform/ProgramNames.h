#pragma once
// This program's file names as each platform spells them: the image name that the single-instance
// test counts when the executable's own path is unknown, and the optional hook library's file.
namespace platform {

// Linux "tolvar-center", Windows "Tolvar Center.exe".
extern const char kProgramImageName[];
// Linux "libZMService.so", Windows "ZMService.dll".
extern const char kHookLibraryFileName[];

}  // namespace platform
