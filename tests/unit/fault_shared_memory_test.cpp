// The link area's name is fixed and /dev/shm is shared by every user of the machine: a segment
// that another user made under that name is refused (that user could drive the link), while a
// segment of our own left behind by a crashed test program is taken and made private again, and
// whatever its size, the whole link area is then usable (a short one is grown, not read past).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/SharedMemory.h"

namespace {

constexpr std::size_t kSize = 5000;
constexpr uid_t kOtherUser = 65534;  // nobody

struct LeftoverRow {
    const char* name;
    mode_t mode;        // the leftover segment's mode
    bool bForeign;      // owned by another user
    bool bAccepted;     // Open takes it
    std::size_t nSize;  // the leftover segment's length
};

class LeftoverSegment : public testing::TestWithParam<LeftoverRow> {
protected:
    void TearDown() override { platform::CSharedMemory::Unlink(m_strName); }
    // Leaves a segment as a crashed or foreign program would: sized, with the row's mode and owner.
    bool MakeLeftover(const LeftoverRow& row) {
        int fd = shm_open(m_strName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        bool ok = ftruncate(fd, static_cast<off_t>(row.nSize)) == 0 && fchmod(fd, row.mode) == 0 &&
                  (!row.bForeign || fchown(fd, kOtherUser, kOtherUser) == 0);
        close(fd);
        return ok;
    }
    mode_t ModeNow() const {
        struct stat st {};
        return stat(("/dev/shm" + m_strName).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    std::size_t SizeNow() const {
        struct stat st {};
        return stat(("/dev/shm" + m_strName).c_str(), &st) == 0
                   ? static_cast<std::size_t>(st.st_size)
                   : 0;
    }

    std::string m_strName = "/tolvar-fault-shm-" + std::to_string(getpid());
};

TEST_P(LeftoverSegment, IsTakenOnlyWhenItIsOurs) {
    const LeftoverRow& row = GetParam();
    if (row.bForeign && geteuid() != 0)
        GTEST_SKIP() << "giving a segment to another user needs root";
    ASSERT_TRUE(MakeLeftover(row));

    platform::CSharedMemory shm;
    EXPECT_EQ(shm.Open(m_strName, kSize), row.bAccepted) << shm.Error();
    if (row.bAccepted) {
        EXPECT_EQ(ModeNow(), 0600u) << "our segment is private again";
        // A mapping past the end of a short segment would end the process here (SIGBUS).
        ASSERT_TRUE(shm.IsOpen());
        shm.Data()[kSize - 1] = 0x5A;
        EXPECT_EQ(shm.Data()[kSize - 1], 0x5A);
        EXPECT_GE(SizeNow(), kSize);
    } else {
        EXPECT_FALSE(shm.IsOpen());
        EXPECT_NE(shm.Error().find("another user"), std::string::npos) << shm.Error();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, LeftoverSegment,
    testing::Values(LeftoverRow{"OwnPrivate", 0600, false, true, kSize},
                    LeftoverRow{"OwnReadableByAll", 0644, false, true, kSize},
                    LeftoverRow{"OwnWritableByAll", 0666, false, true, kSize},
                    LeftoverRow{"OwnEmpty", 0600, false, true, 0},
                    LeftoverRow{"OwnTooShort", 0600, false, true, 128},
                    LeftoverRow{"OwnLonger", 0600, false, true, 3 * kSize},
                    LeftoverRow{"ForeignWritableByAll", 0666, true, false, kSize},
                    LeftoverRow{"ForeignPrivate", 0600, true, false, kSize},
                    LeftoverRow{"ForeignTooShort", 0600, true, false, 16}),
    [](const testing::TestParamInfo<LeftoverRow>& info) { return info.param.name; });

}  // namespace
