// Fuzz target: any bytes as the program image file Hex/dhcp.hex go through the file reader and
// the parser. An image read once and written back in the file's own form must read back the
// same; it never holds more bytes than the token limit allows; and the frames the download cuts
// it into cover each block exactly, at most 400 bytes each.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "wire/CommandFrames.h"
#include "wire/HexProgramFile.h"
#include "wire/TesterMemory.h"

namespace {

// The file's own form: two header tokens, the bytes of each block as two hex digits followed by
// its "$", the tail's bytes, then the final token that is never sent.
std::string WriteImage(const HexProgram& program) {
    std::string text = "HDR 0000\r\n";
    char digits[4];
    auto putBytes = [&](const std::vector<std::uint8_t>& bytes) {
        for (std::uint8_t b : bytes) {
            std::snprintf(digits, sizeof digits, "%02X ", b);
            text += digits;
        }
    };
    for (const auto& block : program.blocks) {
        putBytes(block);
        text += "$\r\n";
    }
    putBytes(program.tail);
    text += "END\r\n";
    return text;
}

void CheckChunks(std::size_t byteCount, std::uint16_t wordAddress) {
    std::size_t covered = 0;
    for (const frames::Chunk& chunk : frames::PlanChunks(byteCount, wordAddress)) {
        FUZZ_CHECK(chunk.offset == covered);
        FUZZ_CHECK(chunk.count <= frames::kMaxChunkBytes);
        FUZZ_CHECK(chunk.wordAddress == static_cast<std::uint16_t>(wordAddress + covered / 2));
        covered += chunk.count;
    }
    FUZZ_CHECK(covered == byteCount);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzsupport::ScratchDir() + "Hex/dhcp.hex";
    fuzzsupport::WriteWholeFile(path, std::string(reinterpret_cast<const char*>(data), size));
    std::optional<HexProgram> program = ReadHexProgramFile(path);
    std::optional<HexProgram> direct =
        ParseHexProgram(std::string_view(reinterpret_cast<const char*>(data), size));
    FUZZ_CHECK(program.has_value() == direct.has_value());
    if (!program)
        return 0;
    FUZZ_CHECK(program->blocks == direct->blocks && program->tail == direct->tail);

    std::size_t tokens = program->tail.size();
    for (const auto& block : program->blocks)
        tokens += block.size() + 1;
    FUZZ_CHECK(tokens <= kMaxHexProgramTokens);

    std::optional<HexProgram> again = ParseHexProgram(WriteImage(*program));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->blocks == program->blocks);
    FUZZ_CHECK(again->tail == program->tail);

    for (const auto& block : program->blocks)
        CheckChunks(block.size(), testermem::kProgramBlockWord);
    CheckChunks(program->tail.size(), testermem::kProgramTailWord);
    return 0;
}
