#pragma once
// The running processes, by image name: the last component (after '/' or '\') of argv[0], so
// programs run under Wine match by their .exe name too; on Windows the name the system's process
// list gives. A process that ends while it is read is left out. procRoot is where the process
// folders are (another folder laid out alike in tests); Windows has no such folder.
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace platform {

inline constexpr char kProcRoot[] = "/proc";

std::vector<std::string> ListProcessImageNames(const std::string& procRoot = kProcRoot);
// Processes whose image name equals name exactly (case-sensitive, whole name), leaving out those
// with one of exceptWithArgs among their arguments.
int CountProcessesByImageName(const std::string& name,
                              const std::vector<std::string>& exceptWithArgs = {},
                              const std::string& procRoot = kProcRoot);
// Image name of an argv[0] text.
std::string ImageNameOf(const std::string& argv0);

// ListProcessImageNames for a caller that asks every second: it lists the process ids each time
// but reads a process's command line only while the process is young (its first kYoungLooks
// looks, since Wine names its processes a moment after they start) and then keeps the name by
// process id until the id leaves the list; every kRereadEvery looks all are read again. Not for
// use by two threads at once.
class CProcessImageWatch {
public:
    static constexpr int kYoungLooks = 5;
    static constexpr int kRereadEvery = 60;

    explicit CProcessImageWatch(std::string procRoot = kProcRoot)
        : m_strProcRoot(std::move(procRoot)) {}
    std::vector<std::string> ImageNames();
    // Command lines the last ImageNames read.
    int LastReads() const { return m_nLastReads; }

private:
    struct CKnown {
        std::string strImage;
        int nLooks = 0;
        std::uint64_t nSeenAt = 0;  // the look that last listed the process
    };
    std::string m_strProcRoot;
    std::unordered_map<long, CKnown> m_Known;
    std::uint64_t m_nLook = 0;
    int m_nLastReads = 0;
};

}  // namespace platform
