/*
 * Builds and parses the frames of the tester command channel as plain byte arrays. The memory and
 * control encoders start from a zeroed array, so bytes they don't set go out as 0x00, and the
 * frame decoders refuse input whose length, code or marker bytes don't fit. PlanChunks cuts a
 * longer transfer into pieces whose count and word address fit the memory frames. No function
 * keeps state between calls.
 */
#include "wire/CommandFrames.h"

#include <algorithm>

namespace frames {

namespace {

void PutU16(MemoryFrame& frame, std::size_t offset, std::uint16_t value) {
    frame[offset] = static_cast<std::uint8_t>(value >> 8);
    frame[offset + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

std::uint16_t GetU16(std::span<const std::uint8_t> frame, std::size_t offset) {
    return static_cast<std::uint16_t>((frame[offset] << 8) | frame[offset + 1]);
}

// The length is compared first, so the code byte, and the fixed offsets callers read after a true
// result, lie inside the span.
bool IsMemoryFrame(std::span<const std::uint8_t> frame, std::uint8_t code) {
    return frame.size() == kMemoryFrameLength && frame[kOffCode] == code;
}

}  // namespace

MemoryFrame EncodeWriteMemory(std::uint16_t wordAddress, std::span<const std::uint8_t> data) {
    MemoryFrame frame{};
    // Longer data is cut here without an error, so a caller with more than 400 bytes has to split
    // it first, as PlanChunks does.
    std::size_t count = std::min(data.size(), kMaxChunkBytes);
    frame[kOffCode] = kCodeWriteMemory;
    PutU16(frame, kOffCount, static_cast<std::uint16_t>(count));
    PutU16(frame, kOffWordAddress, wordAddress);
    std::copy_n(data.begin(), count, frame.begin() + kOffData);
    frame[kOffWriteTrailer] = kTrailerByte;
    frame[kOffWriteTrailer + 1] = kTrailerByte;
    return frame;
}

std::optional<WriteMemory> DecodeWriteMemory(std::span<const std::uint8_t> frame) {
    if (!IsMemoryFrame(frame, kCodeWriteMemory) || frame[kOffWriteTrailer] != kTrailerByte ||
        frame[kOffWriteTrailer + 1] != kTrailerByte)
        return std::nullopt;
    WriteMemory out;
    out.count = GetU16(frame, kOffCount);
    // The count field can hold up to 65535. This limit keeps the subspan below inside the data
    // area, which ends at 5 + 400 = 405, where the trailer starts.
    if (out.count > kMaxChunkBytes)
        return std::nullopt;
    out.wordAddress = GetU16(frame, kOffWordAddress);
    auto data = frame.subspan(kOffData, out.count);
    out.data.assign(data.begin(), data.end());
    return out;
}

MemoryFrame EncodeReadMemory(std::uint16_t count, std::uint16_t wordAddress) {
    MemoryFrame frame{};
    frame[kOffCode] = kCodeReadMemory;
    PutU16(frame, kOffCount, count);
    PutU16(frame, kOffWordAddress, wordAddress);
    frame[kOffReadMark] = kReadMark0;
    frame[kOffReadMark + 1] = kReadMark1;
    return frame;
}

std::optional<ReadMemory> DecodeReadMemory(std::span<const std::uint8_t> frame) {
    if (!IsMemoryFrame(frame, kCodeReadMemory) || frame[kOffReadMark] != kReadMark0 ||
        frame[kOffReadMark + 1] != kReadMark1)
        return std::nullopt;
    return ReadMemory{GetU16(frame, kOffCount), GetU16(frame, kOffWordAddress)};
}

MemoryFrame EncodeControl(std::uint8_t code) {
    MemoryFrame frame{};
    frame[kOffCode] = code;
    return frame;
}

std::optional<std::uint8_t> DecodeControl(std::span<const std::uint8_t> frame) {
    if (frame.size() != kMemoryFrameLength)
        return std::nullopt;
    std::uint8_t code = frame[kOffCode];
    if (code != kCodeControlColon && code != kCodeControlZero)
        return std::nullopt;
    return code;
}

ReadRecordFrame EncodeReadRecord() {
    return {kCodeReadRecord, kTrailerByte, kTrailerByte};
}

bool IsReadRecord(std::span<const std::uint8_t> frame) {
    return frame.size() == kReadRecordFrameLength && frame[0] == kCodeReadRecord &&
           frame[1] == kTrailerByte && frame[2] == kTrailerByte;
}

WriteRecordFrame EncodeWriteRecord(std::span<const std::uint8_t, kRecordSize> record) {
    WriteRecordFrame frame{};
    frame[0] = kCodeWriteRecord;
    std::copy(record.begin(), record.end(), frame.begin() + 1);
    return frame;
}

std::optional<std::array<std::uint8_t, kRecordSize>> DecodeWriteRecord(
    std::span<const std::uint8_t> frame) {
    // The exact length of 257 makes the copy below fill the 256 record bytes and no more.
    if (frame.size() != kWriteRecordFrameLength || frame[0] != kCodeWriteRecord)
        return std::nullopt;
    std::array<std::uint8_t, kRecordSize> record{};
    std::copy(frame.begin() + 1, frame.end(), record.begin());
    return record;
}

std::uint16_t DecodeStatusWord(std::span<const std::uint8_t> answer) {
    // An empty answer gives 0, and the single byte 0x12 gives 0x1200.
    unsigned high = answer.size() > 0 ? answer[0] : 0;
    unsigned low = answer.size() > 1 ? answer[1] : 0;
    return static_cast<std::uint16_t>(high * 256 + low);
}

std::array<std::uint8_t, 2> EncodeStatusWord(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF)};
}

std::vector<Chunk> PlanChunks(std::size_t byteCount, std::uint16_t wordAddress) {
    std::vector<Chunk> chunks;
    std::size_t done = 0;
    // The body runs before the test, so 0 bytes still yield one chunk. For 1000 bytes at word 100
    // the chunks are offset 0, count 400, word 100; offset 400, count 400, word 300; and offset
    // 800, count 200, word 500. Halving the offset is exact because every chunk before the last
    // has 400 bytes.
    do {
        std::size_t count = std::min(byteCount - done, kMaxChunkBytes);
        chunks.push_back({done, static_cast<std::uint16_t>(count),
                          static_cast<std::uint16_t>(wordAddress + done / 2)});
        done += count;
    } while (done < byteCount);
    return chunks;
}

}  // namespace frames
