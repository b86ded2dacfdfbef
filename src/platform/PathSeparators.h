#pragma once
// The characters that separate a path's folders: '/' on Linux; '/' and '\' on Windows, where the
// application folder comes with '\' and the program's own relative paths with '/'.
namespace platform {

// A terminated string of the separators, for find_first_of and find_last_of.
const char* PathSeparators();

}  // namespace platform
