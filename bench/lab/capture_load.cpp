// The receiving side of the capture load runs, in the lab's pc namespace:
//   --mode engine   the program's engine: StartCapture on the card, its capture thread handles
//                   every frame (HandleFrame); frames counted by FramesHandled()
//   --mode bare     a bare libpcap loop opened exactly as the engine opens the card (snap length,
//                   promiscuous, 10 ms timeout, filter "net 224.0.0.252",
//                   non-blocking with poll), that only copies each frame
//   --mode inject   opens the card the same bare way, injects one search request and ends (the
//                   floor of the start-up measurement)
// Both loops inject a search request every --search-ms (as the process monitor does), so a
// tester-sim crowd answers either of them alike. Runs --seconds; prints JSON lines: the frame
// count whenever it changed (sampled every millisecond, monotonic times), each search sent, and at
// the end the totals with the capture library's counters.
#include <pcap/pcap.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "LabBench.h"
#include "SimLinuxHost.h"
#include "common/IniFile.h"
#include "engine/CEngine.h"
#include "platform/AppDirectory.h"
#include "wire/SearchFrames.h"

namespace {

using namespace labbench;

constexpr std::int64_t kMaxSeconds = 120;
constexpr int kSnapLength = 65535;
constexpr int kReadTimeoutMs = 10;
constexpr char kFilter[] = "net 224.0.0.252";

struct CResult {
    std::uint64_t nFrames = 0;
    std::int64_t nFirstNs = 0;  // 0: no frame
    std::int64_t nLastNs = 0;
    pcap_stat stats{};
    bool bStats = false;
    int nSearches = 0;
};

// Samples a frame counter every millisecond for the run's length, injecting a search each period.
// Prints a line for every sample that changed and for every search, so that the driver can tell
// the generator's window from the crowd's answers.
template <typename Count, typename Search>
void Watch(std::int64_t seconds, std::int64_t searchMs, Count count, Search search,
           CResult& result) {
    const std::int64_t start = MonotonicNs();
    const std::int64_t end = start + seconds * 1'000'000'000;
    std::int64_t nextSearch = start;
    std::uint64_t last = count();
    for (std::int64_t now = start; now < end && !g_bStop.load(); now = MonotonicNs()) {
        if (searchMs > 0 && now >= nextSearch) {
            if (search()) {
                ++result.nSearches;
                std::printf("{\"ev\":\"search\",\"t\":%lld}\n", static_cast<long long>(now));
            }
            nextSearch += searchMs * 1'000'000;
        }
        const std::uint64_t n = count();
        if (n != last) {
            if (result.nFirstNs == 0)
                result.nFirstNs = now;
            result.nLastNs = now;
            last = n;
            std::printf("{\"ev\":\"n\",\"t\":%lld,\"n\":%llu}\n", static_cast<long long>(now),
                        static_cast<unsigned long long>(n));
        }
        usleep(1000);
    }
    result.nFrames = count();
}

// ---- engine ----

class CLoadEngine : public CEngine {
protected:
    void ResolveNeighbour(const std::array<std::uint8_t, 4>&) override {}
};

int RunEngine(const std::string& ifname, std::int64_t seconds, std::int64_t searchMs,
              CResult& result) {
    std::string home = (std::filesystem::temp_directory_path() / "tolvar-load-XXXXXX").string();
    if (!mkdtemp(home.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    platform::SetAppDirectoryOverride(home);
    EnsureConfigFile();
    int rc = 0;
    {
        auto engine = std::make_unique<CLoadEngine>();
        engine->m_AdapterInventory.EnumerateAdapters();
        int index = -1;
        for (int i = 0; i < engine->m_AdapterInventory.GetCount() && index < 0; ++i)
            if (engine->m_AdapterInventory.GetRecordCopy(i).settingId == ifname)
                index = i;
        if (index < 0) {
            std::fprintf(stderr, "capture_load: %s is not in the adapter inventory\n",
                         ifname.c_str());
            rc = 1;
        } else {
            engine->m_nSelectedAdapter.store(index);
            engine->m_AdapterInventory.SelectAdapter(false, index);
            const int started = engine->StartCapture(index);
            if (started != 1 || engine->OpenDeviceName() != ifname) {
                std::fprintf(stderr, "capture_load: StartCapture gave %d on '%s'\n", started,
                             engine->OpenDeviceName().c_str());
                rc = 1;
            } else {
                std::printf("{\"ev\":\"ready\",\"mode\":\"engine\"}\n");
                std::fflush(stdout);
                CLoadEngine* pEngine = engine.get();
                Watch(
                    seconds, searchMs, [pEngine] { return pEngine->FramesHandled(); },
                    [pEngine] { return pEngine->SendSearchRequest(search::SEARCH_QUERY) != 0; },
                    result);
                engine->StopThreads(false);
                // Stopping the thread leaves the handle open: its counters are still there.
                CCaptureStats stats;
                result.bStats = engine->CaptureSource().Stats(stats);
                result.stats.ps_recv = stats.nReceived;
                result.stats.ps_drop = stats.nDropped;
                result.stats.ps_ifdrop = stats.nInterfaceDropped;
                result.nFrames = engine->FramesHandled();
            }
        }
    }
    platform::SetAppDirectoryOverride("");
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return rc;
}

// ---- bare libpcap ----

// The bare loop's capture length and ring size; the defaults are the engine's.
int g_nSnapLength = kSnapLength;
int g_nBufferKb = 0;  // 0: the library's default
bool g_bImmediate = false;

pcap_t* OpenBare(const std::string& ifname) {
    char err[PCAP_ERRBUF_SIZE] = {};
    pcap_t* p = pcap_create(ifname.c_str(), err);
    if (!p) {
        std::fprintf(stderr, "capture_load: %s\n", err);
        return nullptr;
    }
    pcap_set_snaplen(p, g_nSnapLength);
    if (g_nBufferKb > 0)
        pcap_set_buffer_size(p, g_nBufferKb * 1024);
    pcap_set_promisc(p, 1);
    pcap_set_timeout(p, kReadTimeoutMs);
    pcap_set_immediate_mode(p, g_bImmediate ? 1 : 0);
    bpf_program program{};
    if (pcap_activate(p) < 0 || pcap_compile(p, &program, kFilter, 1, 0x00FFFFFFu) != 0 ||
        pcap_setfilter(p, &program) != 0) {
        std::fprintf(stderr, "capture_load: %s\n", pcap_geterr(p));
        pcap_close(p);
        return nullptr;
    }
    pcap_freecode(&program);
    pcap_setnonblock(p, 1, err);
    return p;
}

search::FrameBytes SearchFrameOf(const std::string& ifname) {
    search::Mac mac{};
    search::Ip ip{};
    if (auto info = tsim::QueryInterface(ifname)) {
        mac = info->mac;
        if (info->ip)
            ip = *info->ip;
    }
    search::RequestBytes payload = search::InitialRequestBytes();
    search::WriteQueryFields(payload, {}, {}, 1);
    return search::BuildSearchFrame(mac, ip, payload);
}

int RunBare(const std::string& ifname, std::int64_t seconds, std::int64_t searchMs,
            CResult& result) {
    pcap_t* p = OpenBare(ifname);
    if (!p)
        return 1;
    const search::FrameBytes searchFrame = SearchFrameOf(ifname);
    std::atomic<std::uint64_t> frames{0};
    std::atomic<int> stop{0};
    std::thread reader([&] {
        const int fd = pcap_get_selectable_fd(p);
        std::array<std::uint8_t, kSnapLength> copy;
        while (!stop.load()) {
            pcap_pkthdr* header = nullptr;
            const u_char* data = nullptr;
            const int r = pcap_next_ex(p, &header, &data);
            if (r == 1) {
                std::memcpy(copy.data(), data, std::min<std::size_t>(header->caplen, copy.size()));
                frames.fetch_add(1, std::memory_order_relaxed);
                continue;
            }
            if (r < 0)
                break;
            pollfd pfd{fd, POLLIN, 0};
            poll(&pfd, 1, kReadTimeoutMs);
        }
    });
    std::printf("{\"ev\":\"ready\",\"mode\":\"bare\"}\n");
    std::fflush(stdout);
    Watch(
        seconds, searchMs, [&] { return frames.load(); },
        [&] {
            return pcap_inject(p, searchFrame.data(), searchFrame.size()) ==
                   static_cast<int>(searchFrame.size());
        },
        result);
    stop.store(1);
    reader.join();
    result.bStats = pcap_stats(p, &result.stats) == 0;
    result.nFrames = frames.load();
    pcap_close(p);
    return 0;
}

int InjectOnce(const std::string& ifname) {
    pcap_t* p = OpenBare(ifname);
    if (!p)
        return 1;
    const search::FrameBytes frame = SearchFrameOf(ifname);
    const bool ok = pcap_inject(p, frame.data(), frame.size()) == static_cast<int>(frame.size());
    std::printf("{\"ev\":\"injected\",\"ok\":%s,\"at_ns\":%lld}\n", ok ? "true" : "false",
                static_cast<long long>(MonotonicNs()));
    pcap_close(p);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    RequireLabNamespace("bench_capture_load");
    std::string mode, ifname = "eth0";
    std::int64_t seconds = 5, searchMs = 1000;
    bool bBadOption = false;
    for (int i = 1; i < argc; ++i) {
        std::string v;
        if (OptionValue(argc, argv, i, "--mode", v))
            mode = v;
        else if (OptionValue(argc, argv, i, "--if", v))
            ifname = v;
        else if (OptionValue(argc, argv, i, "--seconds", v))
            seconds = BoundedInt("--seconds", v, 1, kMaxSeconds);
        else if (OptionValue(argc, argv, i, "--snaplen", v))
            g_nSnapLength = static_cast<int>(BoundedInt("--snaplen", v, 64, kSnapLength));
        else if (OptionValue(argc, argv, i, "--buffer-kb", v))
            g_nBufferKb = static_cast<int>(BoundedInt("--buffer-kb", v, 0, 1 << 20));
        else if (std::strcmp(argv[i], "--immediate") == 0)
            g_bImmediate = true;
        else if (OptionValue(argc, argv, i, "--search-ms", v))
            searchMs = BoundedInt("--search-ms", v, 0, 60000);
        else
            bBadOption = true;
    }
    if (!bBadOption && mode == "inject")
        return InjectOnce(ifname);
    if (bBadOption || (mode != "engine" && mode != "bare")) {
        std::fprintf(stderr,
                     "usage: bench_capture_load --mode engine|bare|inject [--if IF] "
                     "[--seconds 1..%lld] [--search-ms MS] [--snaplen N] [--buffer-kb N]\n"
                     "       [--immediate]   (these three change the bare loop only)\n",
                     static_cast<long long>(kMaxSeconds));
        return 2;
    }
    InstallStopHandlers();
    CResult result;
    const int rc = mode == "engine" ? RunEngine(ifname, seconds, searchMs, result)
                                    : RunBare(ifname, seconds, searchMs, result);
    if (rc != 0)
        return rc;
    std::printf(
        "{\"ev\":\"result\",\"mode\":\"%s\",\"frames\":%llu,\"first_ns\":%lld,\"last_ns\":%lld,"
        "\"searches\":%d,\"ps_recv\":%lld,\"ps_drop\":%lld,\"ps_ifdrop\":%lld}\n",
        mode.c_str(), static_cast<unsigned long long>(result.nFrames),
        static_cast<long long>(result.nFirstNs), static_cast<long long>(result.nLastNs),
        result.nSearches, result.bStats ? static_cast<long long>(result.stats.ps_recv) : -1LL,
        result.bStats ? static_cast<long long>(result.stats.ps_drop) : -1LL,
        result.bStats ? static_cast<long long>(result.stats.ps_ifdrop) : -1LL);
    return 0;
}
