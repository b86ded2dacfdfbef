#pragma once
// Frames of the tester command channel (TCP 6802). Every request is one frame from the PC; only
// the read commands are answered. Numbers are big-endian, memory addresses count 16-bit words, a
// byte count n covers n/2 words, and filler bytes are 0x00.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace frames {

constexpr std::uint16_t kTesterPort = 6802;

// Command codes (first byte of every frame).
constexpr std::uint8_t kCodeWriteMemory = 0x61;   // 'a'
constexpr std::uint8_t kCodeReadMemory = 0x33;    // '3'
constexpr std::uint8_t kCodeControlColon = 0x3A;  // ':'
constexpr std::uint8_t kCodeControlZero = 0x30;   // '0'
constexpr std::uint8_t kCodeReadRecord = 0x35;    // '5'
constexpr std::uint8_t kCodeWriteRecord = 0x34;   // '4'

// The memory and control frames share one fixed length.
constexpr std::size_t kMemoryFrameLength = 407;
constexpr std::size_t kMaxChunkBytes = 400;
constexpr std::size_t kOffCode = 0;
constexpr std::size_t kOffCount = 1;           // 2 bytes
constexpr std::size_t kOffWordAddress = 3;     // 2 bytes
constexpr std::size_t kOffData = 5;            // write: 400 bytes, first count significant
constexpr std::size_t kOffWriteTrailer = 405;  // write: 0xCC 0xCC
constexpr std::uint8_t kTrailerByte = 0xCC;
constexpr std::size_t kOffReadMark = 5;  // read: 0x0A 0x00
constexpr std::uint8_t kReadMark0 = 0x0A;
constexpr std::uint8_t kReadMark1 = 0x00;

// The information record exchange.
constexpr std::size_t kRecordSize = 256;
constexpr std::size_t kReadRecordFrameLength = 3;  // 0x35 0xCC 0xCC
constexpr std::size_t kWriteRecordFrameLength = 1 + kRecordSize;

using MemoryFrame = std::array<std::uint8_t, kMemoryFrameLength>;
using ReadRecordFrame = std::array<std::uint8_t, kReadRecordFrameLength>;
using WriteRecordFrame = std::array<std::uint8_t, kWriteRecordFrameLength>;

struct WriteMemory {
    std::uint16_t count = 0;
    std::uint16_t wordAddress = 0;
    std::vector<std::uint8_t> data;  // the count significant bytes
};
struct ReadMemory {
    std::uint16_t count = 0;
    std::uint16_t wordAddress = 0;
};

// Write memory: data beyond 400 bytes is not taken; count is data.size() (at most 400).
MemoryFrame EncodeWriteMemory(std::uint16_t wordAddress, std::span<const std::uint8_t> data);
std::optional<WriteMemory> DecodeWriteMemory(std::span<const std::uint8_t> frame);

MemoryFrame EncodeReadMemory(std::uint16_t count, std::uint16_t wordAddress);
std::optional<ReadMemory> DecodeReadMemory(std::span<const std::uint8_t> frame);

// The one-byte control commands ':' and '0' (any code is framed; the channel sends only these).
MemoryFrame EncodeControl(std::uint8_t code);
// The code of a control frame, or nullopt when the frame is not one.
std::optional<std::uint8_t> DecodeControl(std::span<const std::uint8_t> frame);

ReadRecordFrame EncodeReadRecord();
bool IsReadRecord(std::span<const std::uint8_t> frame);

WriteRecordFrame EncodeWriteRecord(std::span<const std::uint8_t, kRecordSize> record);
std::optional<std::array<std::uint8_t, kRecordSize>> DecodeWriteRecord(
    std::span<const std::uint8_t> frame);

// A status word from a 2-byte read answer, high byte first; missing bytes count as 0.
std::uint16_t DecodeStatusWord(std::span<const std::uint8_t> answer);
std::array<std::uint8_t, 2> EncodeStatusWord(std::uint16_t value);

// How a transfer of byteCount bytes at wordAddress is cut into frames: chunks of at most 400
// bytes, each at wordAddress + offset / 2. A transfer of 0 bytes is still one frame of count 0.
struct Chunk {
    std::size_t offset = 0;
    std::uint16_t count = 0;
    std::uint16_t wordAddress = 0;
};
std::vector<Chunk> PlanChunks(std::size_t byteCount, std::uint16_t wordAddress);

}  // namespace frames
