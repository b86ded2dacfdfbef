#pragma once
// Reader and writer of Windows initialisation files with the private-profile semantics: sections in
// brackets, "key=value" lines, section and key names compared without regard to case, missing keys
// read as the default, values cut to the buffer size.
#include <cstddef>
#include <string>

namespace platform {

struct ProfileReadResult {
    std::string text;    // at most size - 1 characters
    std::size_t length;  // as the system reports it: size - 1 for a cut value
};

// A file larger than this is no file of ours (the program writes a few hundred bytes): it is
// neither parsed nor rewritten, so a runaway file cannot stall every read and write.
constexpr std::size_t kMaxProfileFileBytes = 1u << 20;

// Reads one value as into a buffer of size characters (size >= 2); def for a file over the limit.
ProfileReadResult ProfileReadString(const std::string& path, const std::string& section,
                                    const std::string& key, const std::string& def,
                                    std::size_t size);

// Creates the file, section and key as needed and replaces the value; the file is replaced
// atomically. false when the file cannot be written or is over the limit. mode applies to a file
// it creates.
bool ProfileWriteString(const std::string& path, const std::string& section, const std::string& key,
                        const std::string& value, unsigned mode = 0644);

}  // namespace platform
