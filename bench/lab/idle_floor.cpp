// The floor under the program's idle cost: a process with the program's wake-up pattern and no
// work at all. A capture thread polling an idle descriptor for 10 ms at a time, two monitors
// sleeping their periods in 50 ms steps, and a link thread polling every 100 ms; the main thread
// sleeps. Whatever the program costs above this is its periodic work. Sends and opens nothing.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "LabBench.h"

int main(int argc, char** argv) {
    using namespace labbench;
    std::int64_t seconds = 60;
    for (int i = 1; i < argc; ++i) {
        std::string v;
        if (OptionValue(argc, argv, i, "--seconds", v)) {
            seconds = BoundedInt("--seconds", v, 1, 600);
        } else {
            std::fprintf(stderr, "usage: bench_idle_floor [--seconds 1..600]\n");
            return 2;
        }
    }
    InstallStopHandlers();
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        std::perror("pipe");
        return 1;
    }
    auto sleepSteps = [](std::chrono::milliseconds step) {
        while (!g_bStop.load())
            std::this_thread::sleep_for(step);
    };
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!g_bStop.load()) {
            pollfd p{pipeFds[0], POLLIN, 0};
            poll(&p, 1, 10);
        }
    });
    threads.emplace_back(sleepSteps, std::chrono::milliseconds(50));
    threads.emplace_back(sleepSteps, std::chrono::milliseconds(50));
    threads.emplace_back(sleepSteps, std::chrono::milliseconds(100));
    const std::int64_t end = MonotonicNs() + seconds * 1'000'000'000;
    while (!g_bStop.load() && MonotonicNs() < end)
        usleep(1'000'000);
    g_bStop.store(1);
    for (std::thread& t : threads)
        t.join();
    return 0;
}
