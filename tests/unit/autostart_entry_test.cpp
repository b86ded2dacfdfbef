// The autostart entry carries any program path so that the desktop runs exactly that program; the
// installed desktop entry keeps the program out of the application menu.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "app/linux/AutostartEntry.h"

namespace {

struct QuoteRow {
    const char* name;
    const char* path;
    const char* exec;
};
void PrintTo(const QuoteRow& row, std::ostream* os) {
    *os << row.name;
}

class ExecQuoting : public testing::TestWithParam<QuoteRow> {};

TEST_P(ExecQuoting, QuotesAndEscapesTwice) {
    EXPECT_EQ(QuoteExecArgument(GetParam().path), GetParam().exec);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ExecQuoting,
    testing::Values(QuoteRow{"Plain", "/usr/bin/tolvar-center", R"("/usr/bin/tolvar-center")"},
                    QuoteRow{"Space", "/opt/Tolvar Center/tolvar-center",
                             R"("/opt/Tolvar Center/tolvar-center")"},
                    QuoteRow{"DoubleQuote", "/opt/a\"b/x", R"("/opt/a\\"b/x")"},
                    QuoteRow{"Dollar", "/opt/$HOME/x", R"("/opt/\\$HOME/x")"},
                    QuoteRow{"Backtick", "/opt/`id`/x", R"("/opt/\\`id\\`/x")"},
                    QuoteRow{"Backslash", "/opt/a\\b/x", R"("/opt/a\\\\b/x")"},
                    QuoteRow{"Percent", "/opt/100%/x", R"("/opt/100%%/x")"},
                    QuoteRow{"ShellWords", "/opt/a;rm -rf ~&/x", R"("/opt/a;rm -rf ~&/x")"},
                    QuoteRow{"Chinese", "/opt/继保/x", R"("/opt/继保/x")"}),
    [](const testing::TestParamInfo<QuoteRow>& info) { return std::string(info.param.name); });

TEST(AutostartEntry, NamesTheProgramToRunAndToTry) {
    const auto entry = BuildAutostartEntry("/opt/Tolvar Center/tolvar-center");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->rfind("[Desktop Entry]\nType=Application\n", 0), 0u);
    EXPECT_NE(entry->find("\nExec=\"/opt/Tolvar Center/tolvar-center\"\n"), std::string::npos);
    EXPECT_NE(entry->find("\nTryExec=/opt/Tolvar Center/tolvar-center\n"), std::string::npos);
    EXPECT_NE(entry->find("\nName=Tolvar Center\n"), std::string::npos);
}

TEST(AutostartEntry, RefusesPathsNoEntryCanCarry) {
    for (const char* path : {"", "tolvar-center", "./tolvar-center", "/opt/a\nExec=/bin/sh",
                             "/opt/a\tb", "/opt/\x7f", "/opt/caf\xe9"}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(BuildAutostartEntry(path));
    }
}

TEST(AutostartEntry, WrittenWholeWithReadableMode) {
    testsupport::TempDir dir;
    const std::string path = dir.Str() + "/autostart/tolvar-center.desktop";
    ASSERT_TRUE(WriteAutostartEntry(path, "/usr/bin/tolvar-center"));
    EXPECT_EQ(dir.ReadFile("autostart/tolvar-center.desktop"),
              *BuildAutostartEntry("/usr/bin/tolvar-center"));
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // A second write replaces the entry; there is still one.
    ASSERT_TRUE(WriteAutostartEntry(path, "/opt/other/tolvar-center"));
    EXPECT_NE(dir.ReadFile("autostart/tolvar-center.desktop").find("/opt/other/"),
              std::string::npos);
    EXPECT_FALSE(WriteAutostartEntry(path, "relative/tolvar-center"));
    EXPECT_NE(dir.ReadFile("autostart/tolvar-center.desktop").find("/opt/other/"),
              std::string::npos);
}

// The program ends within a second when no test program runs, so a menu entry would start
// something that vanishes without a word: the installed entry names and draws the program but
// stays out of the menu. The test program (or the logon autostart) starts it.
TEST(DesktopEntry, NamesTheProgramButStaysOutOfTheMenu) {
    std::ifstream in(std::string(TOLVAR_SOURCE_DIR) + "/res/tolvar-center.desktop");
    ASSERT_TRUE(in.is_open());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "[Desktop Entry]");
    for (const char* line : {"Type=Application", "Name=Tolvar Center", "Exec=tolvar-center",
                             "Icon=tolvar-center", "NoDisplay=true"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

}  // namespace
