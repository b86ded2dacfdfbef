#pragma once
// Word addresses of the tester's memory that the program reads and writes over the channel.
#include <cstdint>

namespace testermem {

// Non-zero while the tester's application runs; also where the blocks of a program image go.
constexpr std::uint16_t kStatusWord = 128;
constexpr std::uint16_t kProgramBlockWord = 128;
// Reads kProgramRunningValue once a downloaded program image runs.
constexpr std::uint16_t kProgramRunningWord = 1029;
constexpr std::uint16_t kProgramRunningValue = 143;
// The bytes after the last block separator of an image.
constexpr std::uint16_t kProgramTailWord = 8192;
// Written last: tells the tester the image is complete.
constexpr std::uint16_t kProgramStartWord = 127;
constexpr std::uint16_t kProgramStartValue = 0x2000;

}  // namespace testermem
