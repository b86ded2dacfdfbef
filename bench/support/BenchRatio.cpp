/*
 * Collects CPU times per benchmark name and turns them into a table of ratios and budget checks.
 * Compare and Budget only queue names in two unlocked static lists. RunWithRatios runs the
 * benchmarks through a reporter that stores the samples, and the table joins both by name
 * afterwards. A queued name must therefore equal the benchmark's full run name, arguments
 * included, or its row is left out.
 */
#include "BenchRatio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

namespace benchratio {
namespace {

struct CPair {
    std::string strSubject;
    std::string strBaseline;
    double dMaxRatio;
};

struct CLimit {
    std::string strSubject;
    double dBudgetNs;
};

// A function-local static is built on first use, so registration also works from another file's
// static initializers.
std::vector<CPair>& Pairs() {
    static std::vector<CPair> pairs;
    return pairs;
}

std::vector<CLimit>& Limits() {
    static std::vector<CLimit> limits;
    return limits;
}

double ToNs(double value, benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kNanosecond:
            return value;
        case benchmark::kMicrosecond:
            return value * 1e3;
        case benchmark::kMillisecond:
            return value * 1e6;
        case benchmark::kSecond:
            return value * 1e9;
    }
    return value;
}

// Takes a copy, so sorting leaves the stored samples in run order. An even count averages the
// middle two: 1, 2, 4, 10 gives 3. Empty input gives 0, which Table reads as "not measured".
double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The unit is chosen before rounding: 1500 becomes "1.50 us", while 999.96 stays in nanoseconds as
// "1000.0 ns".
std::string TimeText(double ns) {
    char text[32];
    if (ns >= 1e6)
        std::snprintf(text, sizeof(text), "%.3f ms", ns / 1e6);
    else if (ns >= 1e3)
        std::snprintf(text, sizeof(text), "%.2f us", ns / 1e3);
    else
        std::snprintf(text, sizeof(text), "%.1f ns", ns);
    return text;
}

// The console output as usual, and every repetition's CPU time per iteration kept by name.
class CRatioReporter : public benchmark::ConsoleReporter {
public:
    // Aggregate rows such as mean and median are left out, since they would count as extra
    // samples; failed runs are dropped too. Times are converted to nanoseconds here because
    // subject and baseline may use different units.
    void ReportRuns(const std::vector<Run>& reports) override {
        ConsoleReporter::ReportRuns(reports);
        for (const Run& run : reports)
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_Times[run.run_name.str()].push_back(
                    ToNs(run.GetAdjustedCPUTime(), run.time_unit));
    }

    // The ratio and budget table; empty medians (filtered out) are skipped.
    std::string Table() const {
        std::ostringstream out;
        char line[512];
        bool header = false;
        // Both sides need a median above 0, which also rules out division by zero. The heading
        // waits for the first pair that passes, so a run with budgets only prints none.
        for (const CPair& pair : Pairs()) {
            const double subject = MedianOf(pair.strSubject);
            const double baseline = MedianOf(pair.strBaseline);
            if (subject <= 0 || baseline <= 0)
                continue;
            if (!header) {
                out << "ratio   subject (median CPU time)                     baseline\n";
                header = true;
            }
            const double ratio = subject / baseline;
            std::string goal = "-";
            // The unrounded ratio is judged: 1.996 against a goal of 2 prints as 2.00 and is still
            // met, while exactly 2 is missed.
            if (pair.dMaxRatio > 0) {
                char g[48];
                std::snprintf(g, sizeof(g), "goal < %.2fx: %s", pair.dMaxRatio,
                              ratio < pair.dMaxRatio ? "met" : "MISSED");
                goal = g;
            }
            std::snprintf(line, sizeof(line), "%6.2f  %-36s %10s  %-28s %10s  %s\n", ratio,
                          pair.strSubject.c_str(), TimeText(subject).c_str(),
                          pair.strBaseline.c_str(), TimeText(baseline).c_str(), goal.c_str());
            out << line;
        }
        // A median of 250000 ns against a budget of 1000000 ns prints 25.0% and "met".
        for (const CLimit& limit : Limits()) {
            const double subject = MedianOf(limit.strSubject);
            if (subject <= 0)
                continue;
            std::snprintf(line, sizeof(line), "budget  %-36s %10s  of %s (%.1f%%): %s\n",
                          limit.strSubject.c_str(), TimeText(subject).c_str(),
                          TimeText(limit.dBudgetNs).c_str(), 100.0 * subject / limit.dBudgetNs,
                          subject < limit.dBudgetNs ? "met" : "MISSED");
            out << line;
        }
        return out.str();
    }

private:
    // Uses find because operator[] would insert an empty entry and cannot be called on a const
    // map.
    double MedianOf(const std::string& name) const {
        auto it = m_Times.find(name);
        return it == m_Times.end() ? 0 : Median(it->second);
    }

    std::map<std::string, std::vector<double>> m_Times;
};

}  // namespace

void Compare(const std::string& subject, const std::string& baseline, double maxRatio) {
    Pairs().push_back({subject, baseline, maxRatio});
}

void Budget(const std::string& subject, double budgetNs) {
    Limits().push_back({subject, budgetNs});
}

int RunWithRatios(int argc, char** argv) {
    // Defaults for a shared machine: several repetitions, interleaved at random so that a burst
    // of load from elsewhere hits subject and baseline alike. Later arguments override them.
    std::vector<std::string> args{argv[0], "--benchmark_repetitions=7",
                                  "--benchmark_enable_random_interleaving=true",
                                  "--benchmark_min_time=0.1"};
    std::string ratioOut;
    for (int i = 1; i < argc; ++i) {
        constexpr char kRatioOut[] = "--ratio_out=";
        if (std::strncmp(argv[i], kRatioOut, sizeof(kRatioOut) - 1) == 0)
            ratioOut = argv[i] + sizeof(kRatioOut) - 1;
        else
            args.emplace_back(argv[i]);
    }
    // The pointers lead into the strings' own buffers, so args must not grow or change from here
    // on.
    std::vector<char*> raw;
    for (std::string& arg : args)
        raw.push_back(arg.data());
    int n = static_cast<int>(raw.size());
    // Initialize removes the flags it recognises and lowers n, so whatever remains besides the
    // program name is an unknown argument.
    benchmark::Initialize(&n, raw.data());
    if (benchmark::ReportUnrecognizedArguments(n, raw.data()))
        return 1;

    CRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const std::string table = reporter.Table();
    std::cout << "\n" << table << std::flush;
    if (!ratioOut.empty()) {
        std::ofstream out(ratioOut);
        out << table;
        // A file that could not be opened leaves the stream failed, giving status 1 even though
        // the table is already on the console.
        if (!out) {
            std::cerr << "cannot write " << ratioOut << "\n";
            return 1;
        }
    }
    return 0;
}

}  // namespace benchratio
