#pragma once
// What the fuzz targets share: a failed property stops the run at once (a trap, so libFuzzer
// keeps the input), a scratch folder of the process that is removed at exit, and whole-file
// helpers. Nothing here reaches beyond the process and its scratch folder.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzzsupport {

// A broken property: says which, then traps so that the input is saved as a crash.
[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
    std::fprintf(stderr, "fuzz property failed: %s (%s:%d)\n", what, file, line);
    __builtin_trap();
}

// Files are written on every run: memory-backed /dev/shm keeps that off the disk (twenty times
// faster on a busy build machine) unless TMPDIR says where to go.
inline std::filesystem::path ScratchBase() {
    std::error_code ignored;
    if (!std::getenv("TMPDIR") && std::filesystem::is_directory("/dev/shm", ignored) &&
        access("/dev/shm", W_OK) == 0)
        return "/dev/shm";
    return std::filesystem::temp_directory_path();
}

// A folder of this process below ScratchBase(); made once, removed at exit. The name lives on
// the heap for the whole run: the exit handler runs after static destructors.
inline const std::string& ScratchDir() {
    static const std::string* const dir = [] {
        std::string pattern = (ScratchBase() / "tolvar-fuzz-XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            std::abort();
        auto* path = new std::string(pattern + "/");
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(ScratchDir(), ignored);
        });
        return path;
    }();
    return *dir;
}

inline void WriteWholeFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace fuzzsupport

#define FUZZ_CHECK(condition)                                    \
    do {                                                         \
        if (!(condition))                                        \
            ::fuzzsupport::Fail(#condition, __FILE__, __LINE__); \
    } while (0)
