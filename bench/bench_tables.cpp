// The tester monitor's table work per 2 s cycle on a table of 250 testers: aging both tables and
// the binding (RefreshBinding without choosing the card), as TesterMonitorCycle runs them in a
// cycle without a probe. Budget 1 ms per cycle. Baseline: one copy of the table under its lock,
// the least any reader of the table pays.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "BenchEngine.h"
#include "BenchRatio.h"
#include "common/IniFile.h"

namespace {

using namespace benchengine;

constexpr int kCrowd = 250;
constexpr int kBoundTester = 300;  // a tester in the card's own subnet, chosen by MAC
constexpr double kCycleBudgetNs = 1e6;

void OneCycle(CEngine& engine) {
    const CAgingResult aging = engine.Tables().Age();
    engine.m_nDeviceCount.store(aging.nAlive);
    if (aging.nAlive > 0)
        engine.RefreshBinding(false, true);
}

// A table of 250 testers; with bBound the configuration names a tester to bind by its MAC, a 251st
// one in the card's subnet, so the binding publishes it and checks its subnet every cycle.
void RunCycles(benchmark::State& state, bool bBound) {
    CBenchSetup setup;
    setup.AddTesters(kCrowd);
    if (bBound) {
        Bytes frame = TesterReplyFrame(kBoundTester);
        const Ip ip{192, 168, 1, 101};
        std::memcpy(frame.data() + 26, ip.data(), 4);  // IPv4 source
        Feed(setup.Engine(), frame);
        WriteConfigValue(kSectionConnectDevice, "DeviceMAC", TesterMacText(kBoundTester));
    }
    for (auto _ : state) {
        OneCycle(setup.Engine());
        state.PauseTiming();
        setup.RenewLives();
        state.ResumeTiming();
    }
    state.counters["bound"] = setup.Engine().m_bBound.load();
    state.counters["testers"] =
        static_cast<double>(setup.Engine().Tables().CopyTesterTable().size());
}

void CopyTable(benchmark::State& state) {
    CBenchSetup setup;
    setup.AddTesters(kCrowd);
    for (auto _ : state) {
        auto copy = setup.Engine().Tables().CopyTesterTable();
        benchmark::DoNotOptimize(copy.data());
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark("TesterCycle/250/NoneChosen",
                                 [](benchmark::State& s) { RunCycles(s, false); });
    benchmark::RegisterBenchmark("TesterCycle/250/BoundByMac",
                                 [](benchmark::State& s) { RunCycles(s, true); });
    benchmark::RegisterBenchmark("CopyTesterTable/250", CopyTable);
    for (const char* subject : {"TesterCycle/250/NoneChosen", "TesterCycle/250/BoundByMac"}) {
        benchratio::Compare(subject, "CopyTesterTable/250", 0);
        benchratio::Budget(subject, kCycleBudgetNs);
    }
    return benchratio::RunWithRatios(argc, argv);
}
