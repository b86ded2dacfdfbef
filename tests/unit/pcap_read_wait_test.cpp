// The capture reader's wait between reads: a descriptor that said "ready" and then gave a frame
// is waited on again at once, while one that says "ready" with nothing to read makes the next
// wait pause for the read time, so that it cannot spin. The handle reads a capture file from a
// pipe, whose descriptor is the one the wait polls.
// platform: linux (the reader polls the capture descriptor there)
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "capture/pcap/PcapApi.h"
#include "capture/pcap/PcapReadWait.h"
#include "platform/WakeUp.h"

namespace {

using Result = ICaptureReader::ReadResult;
using Clock = std::chrono::steady_clock;

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class PcapReadWait : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_pApi = PcapApi(error);
        ASSERT_NE(m_pApi, nullptr) << error;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        m_nWrite = fds[1];
        // A capture file's header: Ethernet frames, whole.
        const std::uint32_t header[6] = {0xa1b2c3d4, 0x00040002, 0, 0, 65535, 1};
        ASSERT_EQ(write(m_nWrite, header, sizeof header), static_cast<ssize_t>(sizeof header));
        m_pFile = fdopen(fds[0], "rb");
        ASSERT_NE(m_pFile, nullptr);
        char errbuf[PCAP_ERRBUF_SIZE] = {};
        m_pPcap = pcap_fopen_offline(m_pFile, errbuf);
        ASSERT_NE(m_pPcap, nullptr) << errbuf;
        ASSERT_GE(pcap_get_selectable_fd(m_pPcap), 0);
    }
    void TearDown() override {
        if (m_pPcap)
            pcap_close(m_pPcap);  // closes the file too
        else if (m_pFile)
            std::fclose(m_pFile);
        if (m_nWrite >= 0)
            close(m_nWrite);
    }
    // Leaves the descriptor readable for good: the wait always says "ready".
    void MakeReady() { ASSERT_EQ(write(m_nWrite, "x", 1), 1); }

    const CPcapApi* m_pApi = nullptr;
    int m_nWrite = -1;
    std::FILE* m_pFile = nullptr;
    pcap_t* m_pPcap = nullptr;
    platform::CWakeUp m_Wake;
};

TEST_F(PcapReadWait, AReadyThatGaveAFrameDoesNotPauseTheNextWait) {
    CPcapReadWait wait(*m_pApi, m_pPcap);
    MakeReady();
    constexpr int kRounds = 40;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(wait.AfterEmptyRead(m_Wake), Result::Idle);
        wait.AfterFrame();
    }
    // Pausing after every other round would take about half the rounds times the read time.
    EXPECT_LT(MsSince(start), kRounds / 4 * kPcapReadTimeoutMs);
}

TEST_F(PcapReadWait, AReadyWithNothingToReadPausesTheNextWait) {
    CPcapReadWait wait(*m_pApi, m_pPcap);
    MakeReady();
    constexpr int kRounds = 6;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kRounds; ++i)
        EXPECT_EQ(wait.AfterEmptyRead(m_Wake), Result::Idle);
    // Every other round pauses; the wait's clock may end a pause a tick early.
    EXPECT_GE(MsSince(start), kRounds / 2 * kPcapReadTimeoutMs / 2);
}

TEST_F(PcapReadWait, ARaisedWakeUpEndsTheWaitAndThePause) {
    CPcapReadWait wait(*m_pApi, m_pPcap);
    m_Wake.Raise();
    EXPECT_EQ(wait.AfterEmptyRead(m_Wake), Result::Woken);  // the descriptor is not ready
    MakeReady();
    EXPECT_EQ(wait.AfterEmptyRead(m_Wake), Result::Woken);
    EXPECT_EQ(wait.AfterEmptyRead(m_Wake), Result::Woken);
}

}  // namespace
