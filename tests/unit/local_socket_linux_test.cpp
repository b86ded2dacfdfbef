// The local message socket on Linux: its folder and socket are for the owner only, a client of
// another user is refused, and only a private folder of our own user is trusted.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "LocalServerFixture.h"
#include "TestSupport.h"
#include "app/LocalMessageSocket.h"

namespace {

using LocalServer = testsupport::LocalServerFixture;

TEST_F(LocalServer, FolderAndSocketAreForTheOwnerOnly) {
    struct stat folder {
    }, socket{};
    // lstat does not follow links, so a symbolic link standing in for the folder or the socket
    // would show up as a link and not as its target.
    ASSERT_EQ(lstat(m_Folder.c_str(), &folder), 0);
    ASSERT_EQ(lstat(m_pServer->Path().c_str(), &socket), 0);
    // The mask 07777 drops the file type but keeps the setuid, setgid and sticky bits, so these
    // must be clear too.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_TRUE(S_ISSOCK(socket.st_mode));
    EXPECT_EQ(socket.st_mode & 07777, 0600u);
}

// A child process running as user 65534 sends the request and copies the server's answer into a
// pipe, and the parent compares it after the child has ended.
TEST_F(LocalServer, ForeignUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // Open the way for the other user only after the server started (it checked its folder).
    ASSERT_EQ(chmod(m_Folder.c_str(), 0755), 0);
    // On Linux, connect needs write permission on the socket file and search permission on each
    // folder above it. With any of these still closed the child would exit with 3 and never get
    // the server's own refusal.
    ASSERT_EQ(chmod(m_pServer->Path().c_str(), 0666), 0);
    ASSERT_EQ(chmod(m_Dir.Str().c_str(), 0755), 0);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // The path is copied before fork because building a string in the child could allocate memory,
    // which is not async-signal-safe.
    const std::string path = m_pServer->Path();
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls from here on.
        close(pipeFds[0]);
        // The group must change first: once setuid has given up root, setgid to another group is
        // no longer permitted.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // The address starts zeroed, so the path stays terminated as long as it is shorter than
        // sun_path.
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
            _exit(3);
        const char request[] = "MSG 207\n";
        // The size minus one leaves out the terminating zero, so exactly the 8 bytes up to the
        // newline are sent.
        if (write(fd, request, sizeof(request) - 1) < 0)
            _exit(4);
        char buf[256];
        ssize_t n;
        while ((n = read(fd, buf, sizeof(buf))) > 0)
            if (write(pipeFds[1], buf, static_cast<std::size_t>(n)) < 0)
                _exit(5);
        // _exit skips exit handlers and the rest of the test run, which belong to the parent.
        // Codes 2 to 5 tell which step failed.
        _exit(0);
    }
    // The parent has to close its own copy of the write end, or the read loop below would never
    // see the end of the pipe.
    close(pipeFds[1]);
    std::string answer;
    char buf[256];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof(buf))) > 0)
        answer.append(buf, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    // The child is reaped only after the pipe is drained; waiting first could hang both if the
    // child blocked on a full pipe.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(answer, "ERR not allowed\n");
    // The refusal must come before the request reaches the view.
    EXPECT_EQ(m_View.nQueued.load(), 0);
}

// ---- folders and stale sockets ----

class LocalFolder : public testing::Test {
protected:
    testsupport::TempDir m_Dir;
    // This queue function reports the result 1 at once, so an accepted message is answered with
    // "OK 1".
    CLocalMessageServer m_Server{[](unsigned, std::function<void(std::intptr_t)> done) {
                                     done(1);
                                     return true;
                                 },
                                 [](bool) { return std::string("s\n"); }};
};

TEST_F(LocalFolder, LooseFolderIsRefused) {
    const std::string folder = m_Dir.Str() + "/loose";
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    // mkdir applies the umask, and a strict one would turn 0755 into a private 0700. chmod sets
    // the mode exactly.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    std::string error;
    EXPECT_FALSE(m_Server.Start(folder, &error));
    EXPECT_NE(error.find("not private"), std::string::npos) << error;
    // The client does not believe such a folder either.
    std::string answer;
    // The expected result is Failed, whereas a private folder without a socket gives NoInstance.
    EXPECT_EQ(QueryRunningInstance(folder + "/control.sock", "STATUS", 500, &answer, &error),
              LocalQueryResult::Failed);
}

TEST_F(LocalFolder, SymbolicLinkIsRefused) {
    const std::string real = m_Dir.Str() + "/real";
    const std::string link = m_Dir.Str() + "/link";
    // The target itself is private and our own, which leaves the link as the reason for refusal.
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    std::string error;
    EXPECT_FALSE(m_Server.Start(link, &error));
}

TEST_F(LocalFolder, FolderOfAnotherUserIsRefused) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder away";
    const std::string folder = m_Dir.Str() + "/theirs";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // The mode stays 0700, so only the owner differs from an acceptable folder.
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(m_Server.Start(folder, &error));
    EXPECT_NE(error.find("another user"), std::string::npos) << error;
}

TEST_F(LocalFolder, SocketLeftByAGoneProcessIsReplaced) {
    const std::string folder = m_Dir.Str() + "/tolvar-center";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string path = folder + "/control.sock";
    {
        // A server that died without removing its socket file.
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, path.c_str(), path.size());
        // bind creates the socket file and close does not remove it, so a file remains on which
        // nobody listens.
        ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        close(fd);
    }
    std::string error, answer;
    ASSERT_TRUE(m_Server.Start(folder, &error)) << error;
    EXPECT_EQ(QueryRunningInstance(path, "MSG 208", 2000, &answer, &error),
              LocalQueryResult::Answered);
    EXPECT_EQ(answer, "OK 1\n");
}

TEST_F(LocalFolder, RegularFileAtTheSocketPathIsLeftAlone) {
    const std::string folder = m_Dir.Str() + "/tolvar-center";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    m_Dir.WriteFile("tolvar-center/control.sock", "keep me");
    std::string error;
    EXPECT_FALSE(m_Server.Start(folder, &error));
    // Only a stale socket may be replaced; any other file has to survive the refused start with
    // its content.
    EXPECT_EQ(m_Dir.ReadFile("tolvar-center/control.sock"), "keep me");
}

TEST_F(LocalFolder, NoInstanceWhenNothingListens) {
    std::string answer, error;
    EXPECT_EQ(
        QueryRunningInstance(m_Dir.Str() + "/absent/control.sock", "STATUS", 500, &answer, &error),
        LocalQueryResult::NoInstance);
    const std::string folder = m_Dir.Str() + "/empty";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    EXPECT_EQ(QueryRunningInstance(folder + "/control.sock", "STATUS", 500, &answer, &error),
              LocalQueryResult::NoInstance);
}

TEST(LocalSocketPath, FollowsTheRuntimeFolder) {
    {
        // The trailing slash must not lead to a doubled one in the path.
        testsupport::ScopedEnv env("XDG_RUNTIME_DIR", "/run/user/1234/");
        EXPECT_EQ(localmsg::SocketPath(), "/run/user/1234/tolvar-center/control.sock");
    }
    {
        // A relative runtime folder is not trusted; the private /tmp folder is used instead.
        testsupport::ScopedEnv env("XDG_RUNTIME_DIR", "relative");
        // The user id in the name keeps the folders of different users apart in the shared /tmp.
        EXPECT_EQ(localmsg::SocketFolder(), "/tmp/tolvar-center-" + std::to_string(geteuid()));
    }
}

}  // namespace
