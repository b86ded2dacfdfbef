// The sibling watch's process walk: every process id is listed each time, but a command line is
// read only while its process is young or at the periodic full read; a process that leaves the
// list is forgotten. Run against a folder laid out like /proc.
// platform: linux (the watch walks a /proc-like folder there)
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/ProcessList.h"

namespace {

using platform::CProcessImageWatch;

class ProcessWatch : public testing::Test {
protected:
    void Put(int pid, const std::string& cmdline) {
        const auto dir = m_Root.Path() / std::to_string(pid);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "cmdline", std::ios::binary) << cmdline;
    }
    void Remove(int pid) { std::filesystem::remove_all(m_Root.Path() / std::to_string(pid)); }
    std::vector<std::string> Look() {
        std::vector<std::string> names = m_Watch.ImageNames();
        std::sort(names.begin(), names.end());
        return names;
    }
    // Looks until every process listed now is no longer young.
    void AgeAll() {
        for (int i = 0; i < CProcessImageWatch::kYoungLooks; ++i)
            Look();
    }

    testsupport::TempDir m_Root;
    CProcessImageWatch m_Watch{m_Root.Path().string()};
};

using Names = std::vector<std::string>;

TEST_F(ProcessWatch, KnownProcessesAreNotReadAgainButComingAndGoingIsSeenAtOnce) {
    Put(1, std::string("/sbin/init\0splash", 17));
    Put(2, "");  // a kernel thread: no command line
    Put(300, std::string("C:\\Tools\\Zentrimax.exe\0/s", 25));
    EXPECT_EQ(Look(), (Names{"Zentrimax.exe", "init"}));
    EXPECT_EQ(m_Watch.LastReads(), 3);
    AgeAll();
    EXPECT_EQ(Look(), (Names{"Zentrimax.exe", "init"}));
    EXPECT_EQ(m_Watch.LastReads(), 0) << "nothing new, nothing read";

    Put(400, "/opt/kiva/Kiva.exe");
    EXPECT_EQ(Look(), (Names{"Kiva.exe", "Zentrimax.exe", "init"}));
    EXPECT_EQ(m_Watch.LastReads(), 1);

    Remove(300);
    EXPECT_EQ(Look(), (Names{"Kiva.exe", "init"}));
    // The id comes back as another process: read as new.
    Put(300, "/usr/bin/sleep");
    EXPECT_EQ(Look(), (Names{"Kiva.exe", "init", "sleep"}));
}

TEST_F(ProcessWatch, AYoungProcessThatTakesItsNameAfterStartIsSeenUnderIt) {
    // Wine starts under its loader's name and names the process a moment later.
    Put(500, "/usr/lib/wine/wine64-preloader");
    EXPECT_EQ(Look(), (Names{"wine64-preloader"}));
    Put(500, std::string("C:\\Program Files\\Zentrimax\\Zentrimax.exe\0", 41));
    EXPECT_EQ(Look(), (Names{"Zentrimax.exe"}));
}

TEST_F(ProcessWatch, EveryProcessIsReadAgainAtTheFullRead) {
    Put(600, "/usr/bin/bash");
    AgeAll();
    Put(600, "Kiva.exe");  // changed behind the watch's back, long after its start
    int looks = 1 + CProcessImageWatch::kYoungLooks;
    bool seen = false;
    for (; looks <= CProcessImageWatch::kRereadEvery + 1 && !seen; ++looks)
        seen = Look() == Names{"Kiva.exe"};
    EXPECT_TRUE(seen);
    EXPECT_LE(looks - 1, CProcessImageWatch::kRereadEvery + 1);
    EXPECT_GT(looks - 1, CProcessImageWatch::kYoungLooks + 1);
}

TEST_F(ProcessWatch, AMissingFolderListsNothing) {
    CProcessImageWatch watch(m_Root.Path().string() + "/absent");
    EXPECT_TRUE(watch.ImageNames().empty());
}

}  // namespace
