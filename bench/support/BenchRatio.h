#pragma once
// Side-by-side results for the benchmark programs. The machine they run on is shared, so a time on
// its own says little: every subject is measured in the same run as its baseline (a bare loop
// doing the least the same job needs) and reported as the ratio of their medians over the
// repetitions. Subjects with a fixed budget (the tester monitor's cycle, the device list's
// rebuild) are also checked against that budget.
//
// A program registers its pairs and budgets before it runs, then calls RunWithRatios from main.
#include <benchmark/benchmark.h>

#include <string>

namespace benchratio {

// subject / baseline should stay below maxRatio (0: no goal, only reported).
void Compare(const std::string& subject, const std::string& baseline, double maxRatio);
// subject's median should stay below budgetNs (nanoseconds of CPU time per iteration).
void Budget(const std::string& subject, double budgetNs);

// Parses and removes --ratio_out=FILE (the ratio table is also written there), runs the
// benchmarks with the console reporter and prints the ratio table. Returns the process status:
// 0 also when a goal was missed (benchmarks report, they do not fail); 1 on bad arguments.
int RunWithRatios(int argc, char** argv);

}  // namespace benchratio
