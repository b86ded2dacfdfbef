// The sibling watch's process walk: a command line is read only while its process is young or at
// the periodic full read, a process that leaves the list is forgotten, and the process ids are
// listed only when the newest id moved (or a process is young, or the safety listing is due);
// between listings only the asked images' processes are looked up. Run against a folder laid out
// like /proc, and once against the real one.
// platform: linux (the watch walks a /proc-like folder there)
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "platform/ProcessList.h"

extern char** environ;

namespace {

using platform::CProcessImageWatch;
using Names = std::vector<std::string>;

const Names kAsked{"init", "sleep", "wine64-preloader", "Kiva.exe", "Zentrimax.exe"};

class ProcessWatch : public testing::Test {
protected:
    void Put(int pid, const std::string& cmdline) {
        const auto dir = m_Root.Path() / std::to_string(pid);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "cmdline", std::ios::binary) << cmdline;
    }
    void Remove(int pid) { std::filesystem::remove_all(m_Root.Path() / std::to_string(pid)); }
    // The kernel's loadavg line, its last field the newest process id.
    void SetNewest(const std::string& lastField) {
        std::ofstream(m_Root.Path() / "loadavg") << "0.08 0.03 0.01 1/412 " << lastField << "\n";
    }
    Names Look(const Names& asked = kAsked) {
        Names names = m_Watch.ImagesRunning(asked);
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

TEST_F(ProcessWatch, KnownProcessesAreNotReadAgainButComingAndGoingIsSeenAtOnce) {
    Put(1, std::string("/sbin/init\0splash", 17));
    Put(2, "");  // a kernel thread: no command line
    Put(300, std::string("C:\\Tools\\Zentrimax.exe\0/s", 25));
    Put(301, "/usr/bin/unasked");
    EXPECT_EQ(Look(), (Names{"Zentrimax.exe", "init"})) << "only the asked images";
    EXPECT_EQ(m_Watch.LastReads(), 4);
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

TEST_F(ProcessWatch, TwoProcessesOfOneImageAreNamedTwice) {
    Put(10, "Kiva.exe");
    Put(11, "/other/Kiva.exe");
    EXPECT_EQ(Look(), (Names{"Kiva.exe", "Kiva.exe"}));
}

TEST_F(ProcessWatch, AYoungProcessThatTakesItsNameAfterStartIsSeenUnderIt) {
    // Wine starts under its loader's name and names the process a moment later; the newest id
    // does not move for that.
    SetNewest("500");
    Put(500, "/usr/lib/wine/wine64-preloader");
    EXPECT_EQ(Look(), (Names{"wine64-preloader"}));
    Put(500, std::string("C:\\Program Files\\Zentrimax\\Zentrimax.exe\0", 41));
    EXPECT_EQ(Look(), (Names{"Zentrimax.exe"}));
    EXPECT_TRUE(m_Watch.LastListed()) << "a young process keeps the listing going";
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

TEST_F(ProcessWatch, WhileNoProcessStartsOnlyTheAskedOnesAreLookedUp) {
    SetNewest("700");
    Put(1, "/sbin/init");
    Put(700, "Zentrimax.exe");
    Put(701, "Kiva.exe");
    AgeAll();
    EXPECT_EQ(Look(), (Names{"Kiva.exe", "Zentrimax.exe", "init"}));
    EXPECT_FALSE(m_Watch.LastListed()) << "the newest id stands and nobody is young";

    // An end is seen at once without a listing.
    Remove(701);
    EXPECT_EQ(Look(), (Names{"Zentrimax.exe", "init"}));
    EXPECT_FALSE(m_Watch.LastListed());

    // A start moves the newest id: the next look lists and finds it.
    Put(702, "/opt/kiva/Kiva.exe");
    SetNewest("702");
    EXPECT_EQ(Look(), (Names{"Kiva.exe", "Zentrimax.exe", "init"}));
    EXPECT_TRUE(m_Watch.LastListed());
    EXPECT_EQ(m_Watch.LastReads(), 1);
}

TEST_F(ProcessWatch, TheListingComesBackWithinItsPeriodWhateverTheNewestIdSays) {
    // A start the newest id does not show (a process of another namespace) is found within
    // kListEvery looks.
    SetNewest("800");
    Put(800, "/usr/bin/sleep");
    AgeAll();
    Put(801, "Kiva.exe");
    int looks = 0;
    while (looks < CProcessImageWatch::kListEvery + 1 && Look() != (Names{"Kiva.exe", "sleep"}))
        ++looks;
    EXPECT_LT(looks, CProcessImageWatch::kListEvery);
    EXPECT_GT(looks, 0) << "the newest id stood, so the first look did not list";
}

TEST_F(ProcessWatch, WithoutAReadableNewestIdEveryLookLists) {
    const std::string fields[] = {"", "x12", "12 extra", "-"};
    for (const std::string& field : fields) {
        SetNewest(field);
        Put(900, "/usr/bin/sleep");
        AgeAll();
        EXPECT_EQ(Look(), (Names{"sleep"})) << "'" << field << "'";
        EXPECT_TRUE(m_Watch.LastListed()) << "'" << field << "'";
    }
    std::filesystem::remove(m_Root.Path() / "loadavg");
    CProcessImageWatch fresh(m_Root.Path().string());
    for (int i = 0; i <= CProcessImageWatch::kYoungLooks; ++i)
        fresh.ImagesRunning(kAsked);
    EXPECT_TRUE(fresh.LastListed()) << "no loadavg at all";
}

TEST_F(ProcessWatch, AMissingFolderListsNothing) {
    CProcessImageWatch watch(m_Root.Path().string() + "/absent");
    EXPECT_TRUE(watch.ImagesRunning(kAsked).empty());
}

// The real /proc: a process started after the watch settled is found while it is young, and its
// end is seen at the next look.
TEST(ProcessWatchOnProc, AStartIsFoundAndAnEndIsSeen) {
    const std::string image = "tvl-watch-probe-" + std::to_string(getpid());
    CProcessImageWatch watch;
    for (int i = 0; i <= CProcessImageWatch::kYoungLooks; ++i)
        EXPECT_TRUE(watch.ImagesRunning({image}).empty());

    std::string arg0 = image, seconds = "20";
    char* argv[] = {arg0.data(), seconds.data(), nullptr};
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
    // Right after the start the kernel may still show an empty command line; the process is
    // read again while it is young.
    Names seen;
    for (int look = 0; look < CProcessImageWatch::kYoungLooks && seen.empty(); ++look) {
        if (look > 0)
            usleep(20'000);
        seen = watch.ImagesRunning({image});
    }
    EXPECT_EQ(seen, (Names{image}));

    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    EXPECT_TRUE(watch.ImagesRunning({image}).empty());
}

}  // namespace
