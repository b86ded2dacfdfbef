// Fuzz target: a tester on 127.0.0.1 whose answers on the command channel come from the input
// (any length, then nothing, a close or a reset) against the program's side of the channel:
// memory reads of any size, the status word, the information record and TryConnect with its
// program-image download. What a read returns is exactly its own answer (cut to the count asked,
// zeros for what did not come; the information record only whole); bytes of an earlier or over-long
// answer never count for a later read; after a close or reset nothing more is taken; the frames the
// tester receives decode to what was asked; TryConnect reports 1 only for a non-zero status word
// and 2 only after the whole image went out and 143 came back. The frame codecs are also fed the
// raw bytes and must invert.
//
// Input (FuzzedDataProvider): the exchange and its parameters, then up to 8 answers, each an
// action (0 send, 1 send and close, 2 send and reset, 3 close without sending) and its bytes.
#include <arpa/inet.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "FuzzSupport.h"
#include "platform/AppDirectory.h"
#include "tester/CTesterChannel.h"
#include "tester/CTesterController.h"
#include "tester/TesterInfoRecord.h"
#include "wire/CommandFrames.h"
#include "wire/TesterMemory.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

enum class Action : std::uint8_t { Send, SendClose, SendReset, Close };
struct CAnswer {
    Action action = Action::Send;
    Bytes bytes;
};

constexpr std::size_t kMaxAnswers = 8;
constexpr char kLoopback[] = "127.0.0.1";
constexpr int kServerReadMs = 3000;

// The program image the TryConnect cases download: a block that takes two frames, a short
// block, and a tail.
std::vector<Bytes> ImageBlocks() {
    Bytes first(450);
    for (std::size_t i = 0; i < first.size(); ++i)
        first[i] = static_cast<std::uint8_t>(i * 7);
    return {first, {0xA1, 0xB2, 0xC3}};
}
const Bytes kImageTail{0x01, 0x02, 0x03, 0x04, 0x05};

std::string ImageText() {
    std::string text = "HEADER 1\n";
    char digits[4];
    auto put = [&](const Bytes& bytes) {
        for (std::uint8_t b : bytes) {
            std::snprintf(digits, sizeof digits, "%02x ", b);
            text += digits;
        }
    };
    for (const Bytes& block : ImageBlocks()) {
        put(block);
        text += "$\n";
    }
    put(kImageTail);
    return text + "END\n";
}

// The write frames an image must arrive as: 400-byte pieces of each block at word 128 (each
// piece at the block word plus half its offset), the tail at word 8192, then 0x2000 at word 127.
std::vector<frames::WriteMemory> ExpectedDownloadWrites() {
    std::vector<frames::WriteMemory> out;
    auto cut = [&out](const Bytes& bytes, std::uint16_t word) {
        std::size_t offset = 0;
        do {
            const std::size_t n = std::min<std::size_t>(400, bytes.size() - offset);
            frames::WriteMemory w;
            w.count = static_cast<std::uint16_t>(n);
            w.wordAddress = static_cast<std::uint16_t>(word + offset / 2);
            w.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                          bytes.begin() + static_cast<std::ptrdiff_t>(offset + n));
            out.push_back(std::move(w));
            offset += n;
        } while (offset < bytes.size());
    };
    for (const Bytes& block : ImageBlocks())
        cut(block, testermem::kProgramBlockWord);
    cut(kImageTail, testermem::kProgramTailWord);
    cut({0x20, 0x00}, testermem::kProgramStartWord);
    return out;
}

// ---- the scripted tester ----

class CScriptedTester {
public:
    CScriptedTester() {
        m_nListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(sa);
        if (m_nListen < 0 || bind(m_nListen, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0 ||
            listen(m_nListen, 8) != 0 ||
            getsockname(m_nListen, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            std::abort();
        m_nPort = ntohs(sa.sin_port);
        m_Thread = std::thread([this] { Run(); });
    }

    std::uint16_t Port() const { return m_nPort; }

    void SetScript(std::vector<CAnswer> answers) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Answers = std::move(answers);
        m_nNext = 0;
        m_Frames.clear();
    }

    // Waits until every connection made so far has been served to its end; then the frames.
    std::vector<Bytes> FramesWhenIdle() {
        std::unique_lock<std::mutex> lock(m_Lock);
        const unsigned wanted = ++m_nSyncWanted;
        if (!m_SyncDone.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return m_nSyncAnswered >= wanted; }))
            FUZZ_CHECK(!"the scripted tester did not come back to idle");
        return m_Frames;
    }

private:
    static std::size_t FrameLength(std::uint8_t code) {
        if (code == frames::kCodeReadRecord)
            return frames::kReadRecordFrameLength;
        if (code == frames::kCodeWriteRecord)
            return frames::kWriteRecordFrameLength;
        return frames::kMemoryFrameLength;
    }

    void Run() {
        for (;;) {
            pollfd pfd{m_nListen, POLLIN, 0};
            const int rc = poll(&pfd, 1, 5);
            if (rc > 0) {
                const int c = accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0)
                    Serve(c);
                continue;
            }
            // Nothing waits to be accepted: every connection asked about is served.
            std::lock_guard<std::mutex> lock(m_Lock);
            if (m_nSyncAnswered != m_nSyncWanted) {
                m_nSyncAnswered = m_nSyncWanted;
                m_SyncDone.notify_all();
            }
        }
    }

    void Serve(int c) {
        Bytes pending;
        for (;;) {
            pollfd pfd{c, POLLIN, 0};
            if (poll(&pfd, 1, kServerReadMs) <= 0)
                break;
            std::uint8_t buf[4096];
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            pending.insert(pending.end(), buf, buf + n);
            while (!pending.empty() && pending.size() >= FrameLength(pending[0])) {
                Bytes frame(pending.begin(),
                            pending.begin() + static_cast<std::ptrdiff_t>(FrameLength(pending[0])));
                pending.erase(pending.begin(),
                              pending.begin() + static_cast<std::ptrdiff_t>(frame.size()));
                if (!Handle(c, frame))
                    return;
            }
        }
        close(c);
    }

    // false when the connection was ended here.
    bool Handle(int c, const Bytes& frame) {
        CAnswer answer;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Frames.push_back(frame);
            if (frame[0] != frames::kCodeReadMemory && frame[0] != frames::kCodeReadRecord)
                return true;
            if (m_nNext >= m_Answers.size()) {
                close(c);
                return false;
            }
            answer = m_Answers[m_nNext++];
        }
        if (answer.action != Action::Close && !answer.bytes.empty())
            send(c, answer.bytes.data(), answer.bytes.size(), MSG_NOSIGNAL);
        switch (answer.action) {
            case Action::Send:
                return true;
            case Action::SendReset: {
                linger lg{1, 0};
                setsockopt(c, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
                close(c);
                return false;
            }
            case Action::SendClose:
            case Action::Close:
                close(c);
                return false;
        }
        return true;
    }

    int m_nListen = -1;
    std::uint16_t m_nPort = 0;
    std::thread m_Thread;
    std::mutex m_Lock;
    std::condition_variable m_SyncDone;
    unsigned m_nSyncWanted = 0;
    unsigned m_nSyncAnswered = 0;
    std::vector<CAnswer> m_Answers;
    std::size_t m_nNext = 0;
    std::vector<Bytes> m_Frames;
};

CScriptedTester* g_pTester = nullptr;

std::vector<Bytes> ReadFramesOf(const std::vector<Bytes>& frames) {
    std::vector<Bytes> reads;
    for (const Bytes& f : frames)
        if (f[0] == frames::kCodeReadMemory)
            reads.push_back(f);
    return reads;
}

// ---- what the program's side must make of the answers ----

// The bytes one read of count bytes gets from answer; nullopt when a reset makes it open whether
// the bytes were still taken (zeros then).
std::optional<Bytes> ExpectedRead(const CAnswer& answer, std::size_t count) {
    Bytes got(count, 0);
    if (answer.action == Action::Close)
        return got;
    std::copy_n(answer.bytes.begin(), std::min(count, answer.bytes.size()), got.begin());
    if (answer.action == Action::SendReset)
        return std::nullopt;
    return got;
}

void CheckReadWords(const std::vector<CAnswer>& answers, std::size_t byteCount,
                    std::uint16_t word) {
    CTesterChannel channel(g_pTester->Port());
    FUZZ_CHECK(channel.Connect(kLoopback, true));
    Bytes buffer(byteCount + 1, 0x5A);
    channel.ReadWords(buffer.data(), byteCount, word);
    channel.Connect("", false);
    FUZZ_CHECK(buffer[byteCount] == 0x5A);  // nothing beyond the count is touched
    const std::vector<Bytes> reads = ReadFramesOf(g_pTester->FramesWhenIdle());

    std::size_t offset = 0;
    std::size_t next = 0;
    bool bAlive = true;
    std::size_t chunkIndex = 0;
    do {
        const std::size_t count = std::min<std::size_t>(400, byteCount - offset);
        const std::uint16_t chunkWord = static_cast<std::uint16_t>(word + offset / 2);
        const auto got = std::span<const std::uint8_t>(buffer).subspan(offset, count);
        if (!bAlive) {
            FUZZ_CHECK(std::all_of(got.begin(), got.end(), [](std::uint8_t b) { return !b; }));
        } else {
            // The request went out and decodes to this piece.
            FUZZ_CHECK(chunkIndex < reads.size());
            const auto request = frames::DecodeReadMemory(reads[chunkIndex]);
            FUZZ_CHECK(request && request->count == count && request->wordAddress == chunkWord);
            if (next >= answers.size()) {
                FUZZ_CHECK(std::all_of(got.begin(), got.end(), [](std::uint8_t b) { return !b; }));
                bAlive = false;
            } else {
                const CAnswer& answer = answers[next++];
                const std::optional<Bytes> expected = ExpectedRead(answer, count);
                if (expected)
                    FUZZ_CHECK(std::equal(got.begin(), got.end(), expected->begin()));
                bAlive = answer.action == Action::Send;
            }
            ++chunkIndex;
        }
        offset += count;
    } while (offset < byteCount);
    // Reads go out only while the connection lives.
    FUZZ_CHECK(reads.size() == chunkIndex);
}

void CheckReadRecord(const std::vector<CAnswer>& answers) {
    CTesterChannel channel(g_pTester->Port());
    inforecord::Record record;
    record.fill(0x77);
    const bool ok = inforecord::ReadRecord(channel, kLoopback, &record);
    const std::vector<Bytes> frames = g_pTester->FramesWhenIdle();
    FUZZ_CHECK(!channel.IsConnected());
    FUZZ_CHECK(frames.size() == 1 && frames::IsReadRecord(frames[0]));
    // Only a whole record is one.
    if (answers.empty() || answers[0].action == Action::Close ||
        answers[0].bytes.size() < inforecord::kSize) {
        FUZZ_CHECK(!ok);
    } else if (answers[0].action != Action::SendReset) {
        FUZZ_CHECK(ok);
    }
    if (!ok) {
        FUZZ_CHECK(
            std::all_of(record.begin(), record.end(), [](std::uint8_t b) { return b == 0x77; }));
        return;
    }
    const std::optional<Bytes> expected = ExpectedRead(answers[0], inforecord::kSize);
    if (expected)
        FUZZ_CHECK(std::equal(record.begin(), record.end(), expected->begin()));
}

std::uint16_t StatusWordOf(const CAnswer& answer) {
    if (answer.action == Action::Close)
        return 0;
    return frames::DecodeStatusWord(answer.bytes);
}

void CheckTryConnect(const std::vector<CAnswer>& answers) {
    CRunState run;
    CTesterController control(run, g_pTester->Port());
    CTesterController::Timing timing;
    timing.probeWindowMs = 0;  // one status read
    timing.settleMs = 0;
    timing.programWindowMs = 40;
    control.SetTiming(timing);
    const std::array<std::uint8_t, 4> address{127, 0, 0, 1};
    const int result = control.TryConnect(address);
    const std::vector<Bytes> frames = g_pTester->FramesWhenIdle();
    FUZZ_CHECK(result >= 0 && result <= 2);
    FUZZ_CHECK(!control.Channel().IsConnected());

    const bool bFirst = !answers.empty();
    const std::uint16_t status = bFirst ? StatusWordOf(answers[0]) : 0;
    if (result == 1)
        FUZZ_CHECK(status != 0);
    if (bFirst && status != 0 && answers[0].action != Action::SendReset)
        FUZZ_CHECK(result == 1);
    if (result != 2 && !(bFirst && status == 0 && answers[0].action == Action::Send))
        return;

    // The tester was silent and the connection stayed: the whole image went out, in order,
    // before the program was asked whether it runs.
    std::vector<frames::WriteMemory> writes;
    std::size_t at = 1;  // after the status read
    FUZZ_CHECK(frames.size() >= 3);
    FUZZ_CHECK(frames::DecodeControl(frames[at++]) == frames::kCodeControlColon);
    FUZZ_CHECK(frames::DecodeControl(frames[at++]) == frames::kCodeControlZero);
    for (; at < frames.size() && frames[at][0] == frames::kCodeWriteMemory; ++at) {
        const auto w = frames::DecodeWriteMemory(frames[at]);
        FUZZ_CHECK(w.has_value());
        writes.push_back(*w);
    }
    const std::vector<frames::WriteMemory> expected = ExpectedDownloadWrites();
    FUZZ_CHECK(writes.size() == expected.size());
    for (std::size_t i = 0; i < writes.size(); ++i)
        FUZZ_CHECK(writes[i].count == expected[i].count &&
                   writes[i].wordAddress == expected[i].wordAddress &&
                   writes[i].data == expected[i].data);
    bool bRunningSeen = false;
    std::size_t answer = 1;
    for (; at < frames.size(); ++at) {
        const auto r = frames::DecodeReadMemory(frames[at]);
        FUZZ_CHECK(r && r->count == 2 && r->wordAddress == testermem::kProgramRunningWord);
        if (answer < answers.size() &&
            StatusWordOf(answers[answer++]) == testermem::kProgramRunningValue)
            bRunningSeen = true;
    }
    if (result == 2)
        FUZZ_CHECK(bRunningSeen);
}

// ---- the frame codecs on raw bytes ----

void CheckFrameCodecs(const Bytes& raw) {
    if (auto w = frames::DecodeWriteMemory(raw)) {
        FUZZ_CHECK(w->data.size() == w->count);
        const frames::MemoryFrame again = frames::EncodeWriteMemory(w->wordAddress, w->data);
        // The same frame, but for the filler after the count, which is zero when we write.
        FUZZ_CHECK(
            std::equal(again.begin(), again.begin() + frames::kOffData + w->count, raw.begin()));
        FUZZ_CHECK(std::equal(again.begin() + frames::kOffWriteTrailer, again.end(),
                              raw.begin() + frames::kOffWriteTrailer));
    }
    if (auto r = frames::DecodeReadMemory(raw)) {
        const frames::MemoryFrame again = frames::EncodeReadMemory(r->count, r->wordAddress);
        FUZZ_CHECK(
            std::equal(again.begin(), again.begin() + frames::kOffReadMark + 2, raw.begin()));
    }
    if (auto code = frames::DecodeControl(raw))
        FUZZ_CHECK(frames::EncodeControl(*code)[0] == raw[0]);
    if (frames::IsReadRecord(raw)) {
        const frames::ReadRecordFrame again = frames::EncodeReadRecord();
        FUZZ_CHECK(std::equal(again.begin(), again.end(), raw.begin(), raw.end()));
    }
    if (auto record = frames::DecodeWriteRecord(raw)) {
        const frames::WriteRecordFrame again = frames::EncodeWriteRecord(*record);
        FUZZ_CHECK(std::equal(again.begin(), again.end(), raw.begin(), raw.end()));
    }
    const std::array<std::uint8_t, 2> word =
        frames::EncodeStatusWord(frames::DecodeStatusWord(raw));
    FUZZ_CHECK(word[0] == (raw.size() > 0 ? raw[0] : 0) &&
               word[1] == (raw.size() > 1 ? raw[1] : 0));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const std::string& dir = fuzzsupport::ScratchDir();
    platform::SetAppDirectoryOverride(dir);
    fuzzsupport::WriteWholeFile(dir + CTesterController::kHexProgramPath, ImageText());
    g_pTester = new CScriptedTester;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const int exchange = input.ConsumeIntegralInRange<int>(0, 4);
    if (exchange == 4) {
        CheckFrameCodecs(input.ConsumeRemainingBytes<std::uint8_t>());
        return 0;
    }
    const std::size_t byteCount = input.ConsumeIntegralInRange<std::size_t>(1, 1200);
    const std::uint16_t word = input.ConsumeIntegral<std::uint16_t>();
    std::vector<CAnswer> answers;
    while (answers.size() < kMaxAnswers && input.remaining_bytes() > 0) {
        CAnswer answer;
        answer.action = static_cast<Action>(input.ConsumeIntegralInRange<int>(0, 3));
        answer.bytes =
            input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegralInRange<std::size_t>(0, 600));
        answers.push_back(std::move(answer));
    }
    g_pTester->SetScript(answers);

    switch (exchange) {
        case 0:
            CheckReadWords(answers, byteCount, word);
            break;
        case 1:
            CheckReadWords(answers, 2, word);
            break;
        case 2:
            CheckReadRecord(answers);
            break;
        default:
            CheckTryConnect(answers);
            break;
    }
    return 0;
}
