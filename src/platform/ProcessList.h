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

// Which of a few images run, for a caller that asks every second. A process's command line is
// read only while the process is young (its first kYoungLooks looks, since Wine names its
// processes a moment after they start); then its name is kept by process id until the id leaves
// the list, and every kRereadEvery looks all are read again. On Linux the process ids are listed
// only when a process may have started since the last listing (the newest process id of
// <procRoot>/loadavg moved, or a known process is still young) and at least every kListEvery
// looks; between listings only the known processes of the asked images are looked up, to see
// that they still run. Not for use by two threads at once.
class CProcessImageWatch {
public:
    static constexpr int kYoungLooks = 5;
    static constexpr int kRereadEvery = 60;
    static constexpr int kListEvery = 10;

    explicit CProcessImageWatch(std::string procRoot = kProcRoot);
    ~CProcessImageWatch();
    CProcessImageWatch(const CProcessImageWatch&) = delete;
    CProcessImageWatch& operator=(const CProcessImageWatch&) = delete;

    // The image names among images that run now, once per running process.
    std::vector<std::string> ImagesRunning(const std::vector<std::string>& images);
    // Command lines the last look read.
    int LastReads() const { return m_nLastReads; }
    // Whether the last look listed every process.
    bool LastListed() const { return m_bLastListed; }

private:
    struct CKnown {
        std::string strImage;
        int nLooks = 0;
        std::uint64_t nSeenAt = 0;  // the listing that last listed the process
    };
    // The whole walk: every process id, and the command lines due.
    void ListAll(std::uint64_t look);
    // Whether a known process is still young.
    bool AnyYoung() const;
    // Forgets the known processes of images that no longer run (Linux).
    void DropEnded(const std::vector<std::string>& images);

    std::string m_strProcRoot;
    std::unordered_map<long, CKnown> m_Known;
    std::uint64_t m_nLook = 0;
    std::uint64_t m_nListedAt = 0;
    long m_nNewestPid = -1;  // at the last listing; -1 unknown
    int m_nLoadFd = -1;
    int m_nLastReads = 0;
    bool m_bLastListed = false;
};

}  // namespace platform
