// The floor under the program's idle cost: a process with the program's wake-up pattern and no
// work at all. A capture thread blocked on an idle descriptor, two monitors waking once a period
// (1 s and 2 s), and a link thread polling every 100 ms; the main thread sleeps. Whatever the
// program costs above this is its periodic work. Sends and opens nothing.
// --polling gives the pattern the program had before its threads blocked: the capture thread
// polling for 10 ms at a time and the monitors sleeping in 50 ms steps (the local socket's 100 ms
// poll of then is not in it).
// --resident-kb N gives the floor N KB of resident memory in small pages, touched once at the
// start and never again: on a machine where a thread's wake-up costs more the more pages its
// process has mapped, it is the floor of a process of the program's size.
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "LabBench.h"

int main(int argc, char** argv) {
    using namespace labbench;
    std::int64_t seconds = 60;
    bool bPolling = false;
    std::int64_t residentKb = 0;
    for (int i = 1; i < argc; ++i) {
        std::string v;
        if (OptionValue(argc, argv, i, "--seconds", v)) {
            seconds = BoundedInt("--seconds", v, 1, 600);
        } else if (OptionValue(argc, argv, i, "--resident-kb", v)) {
            residentKb = BoundedInt("--resident-kb", v, 0, 1 << 20);
        } else if (std::strcmp(argv[i], "--polling") == 0) {
            bPolling = true;
        } else {
            std::fprintf(stderr,
                         "usage: bench_idle_floor [--seconds 1..600] [--polling] "
                         "[--resident-kb 0..1048576]\n");
            return 2;
        }
    }
    InstallStopHandlers();
    if (residentKb > 0) {
        const std::size_t bytes = static_cast<std::size_t>(residentKb) * 1024;
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            std::perror("mmap");
            return 1;
        }
        madvise(p, bytes, MADV_NOHUGEPAGE);  // one page-table entry per 4 KB, as a program's
        std::memset(p, 1, bytes);
    }
    int pipeFds[2];
    if (pipe(pipeFds) != 0) {
        std::perror("pipe");
        return 1;
    }
    auto sleepSteps = [](std::chrono::milliseconds step) {
        while (!g_bStop.load())
            std::this_thread::sleep_for(step);
    };
    // Waits on the idle pipe: for timeoutMs at a time, or (-1) until the end wakes it.
    auto pollPipe = [&](int timeoutMs) {
        while (!g_bStop.load()) {
            pollfd p{pipeFds[0], POLLIN, 0};
            poll(&p, 1, timeoutMs);
        }
    };
    std::vector<std::thread> threads;
    if (bPolling) {
        threads.emplace_back(pollPipe, 10);
        threads.emplace_back(sleepSteps, std::chrono::milliseconds(50));
        threads.emplace_back(sleepSteps, std::chrono::milliseconds(50));
    } else {
        threads.emplace_back(pollPipe, -1);
        threads.emplace_back(sleepSteps, std::chrono::milliseconds(1000));
        threads.emplace_back(sleepSteps, std::chrono::milliseconds(2000));
    }
    threads.emplace_back(sleepSteps, std::chrono::milliseconds(100));
    const std::int64_t end = MonotonicNs() + seconds * 1'000'000'000;
    while (!g_bStop.load() && MonotonicNs() < end)
        usleep(1'000'000);
    g_bStop.store(1);
    // Ends the blocked waits: the pipe turns readable for good.
    if (write(pipeFds[1], "x", 1) != 1)
        std::perror("write");
    for (std::thread& t : threads)
        t.join();
    return 0;
}
