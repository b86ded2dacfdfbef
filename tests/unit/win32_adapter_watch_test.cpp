// Property: the Windows adapter change watch hands the system's reports on only while it is
// started, raises the generation before anyone is told, and once stopped nothing of it runs any
// more, even with reports arriving on other threads at that moment; where the system gives no
// working notification (Wine) it says it is not watching, so readers read every time.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

#include "netcfg/win32/CChangeReportGate.h"
#include "netcfg/win32/CIpHelperAdapterWatch.h"

namespace {

using namespace std::chrono_literals;
using netcfg_win32::CChangeReportGate;
using netcfg_win32::CIpHelperAdapterWatch;

bool UnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

TEST(ChangeReportGate, PassesReportsOnlyWhileOpenAndCountsThemFirst) {
    CChangeReportGate gate;
    std::vector<int> seen;
    std::vector<std::uint64_t> generations;
    gate.Report(3);
    EXPECT_EQ(gate.Generation(), 0u) << "closed: nothing counts";

    gate.Open([&](int index) {
        seen.push_back(index);
        generations.push_back(gate.Generation());
    });
    EXPECT_EQ(gate.Generation(), 1u) << "what came before the opening may have been missed";
    gate.Report(3);
    gate.Report(0);
    EXPECT_EQ(seen, (std::vector<int>{3, 0}));
    EXPECT_EQ(generations, (std::vector<std::uint64_t>{2, 3})) << "counted before the call";

    gate.Close();
    gate.Report(5);
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(gate.Generation(), 3u);

    gate.Open([&](int index) { seen.push_back(index); });
    gate.Report(6);
    EXPECT_EQ(seen.back(), 6) << "open again after a close";
    gate.Close();
}

TEST(ChangeReportGate, AThrowingOwnerDoesNotStopTheReports) {
    CChangeReportGate gate;
    int calls = 0;
    gate.Open([&](int) {
        ++calls;
        throw std::runtime_error("owner failed");
    });
    gate.Report(1);
    gate.Report(2);
    EXPECT_EQ(calls, 2);
    gate.Close();  // would wait forever had a throw left its report counted
}

TEST(ChangeReportGate, CloseWaitsForAReportInsideTheOwner) {
    CChangeReportGate gate;
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    gate.Open([&](int) {
        entered.set_value();
        released.wait();
    });
    std::thread reporter([&] { gate.Report(4); });
    ASSERT_EQ(entered.get_future().wait_for(5s), std::future_status::ready);

    auto closed = std::async(std::launch::async, [&] { gate.Close(); });
    EXPECT_EQ(closed.wait_for(100ms), std::future_status::timeout)
        << "closed while the owner still ran";
    release.set_value();
    EXPECT_EQ(closed.wait_for(5s), std::future_status::ready);
    reporter.join();
}

TEST(ChangeReportGate, NoReportReachesTheOwnerAfterClose) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        CChangeReportGate gate;
        std::atomic<bool> closed{false};
        std::atomic<int> late{0};
        std::atomic<int> delivered{0};
        // Late: running, at its start or its end, once Close has returned.
        gate.Open([&](int) {
            if (closed.load())
                ++late;
            ++delivered;
            std::this_thread::yield();
            if (closed.load())
                ++late;
        });
        std::atomic<bool> stop{false};
        std::vector<std::thread> reporters;
        for (int t = 0; t < 4; ++t)
            reporters.emplace_back([&gate, &stop, t] {
                for (int i = 0; i < 20000 && !stop.load(); ++i)
                    gate.Report(t);
            });
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (delivered.load() < 50 && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        gate.Close();
        closed.store(true);
        std::this_thread::sleep_for(5ms);
        stop.store(true);
        for (std::thread& reporter : reporters)
            reporter.join();
        EXPECT_GE(delivered.load(), 50);
        EXPECT_EQ(late.load(), 0);
    }
}

TEST(IpHelperAdapterWatch, StartsAndStopsCleanlyAndSaysWhetherItWatches) {
    CIpHelperAdapterWatch watch;
    watch.Stop();  // never started
    EXPECT_FALSE(watch.IsWatching());
    std::uint64_t generation = watch.Generation();
    for (int cycle = 0; cycle < 5; ++cycle) {
        SCOPED_TRACE(cycle);
        const bool started = watch.Start([](int) {});
        EXPECT_EQ(started, watch.IsWatching());
        // Wine accepts the registrations without a handle and never reports.
        EXPECT_EQ(started, !UnderWine());
        EXPECT_EQ(watch.Start([](int) {}), started) << "a second start changes nothing";
        EXPECT_GE(watch.Generation(), generation);
        generation = watch.Generation();
        watch.Stop();
        watch.Stop();
        EXPECT_FALSE(watch.IsWatching());
    }
}

TEST(IpHelperAdapterWatch, DestroyedWhileStarted) {
    auto watch = std::make_unique<CIpHelperAdapterWatch>();
    watch->Start([](int) {});
    watch.reset();
    SUCCEED();
}

TEST(IpHelperAdapterWatch, IsThePlatformsWatch) {
    std::unique_ptr<IAdapterChangeWatch> watch = CreatePlatformAdapterChangeWatch();
    EXPECT_NE(dynamic_cast<CIpHelperAdapterWatch*>(watch.get()), nullptr);
}

}  // namespace
