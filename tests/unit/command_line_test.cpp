// The program's options: ours are taken, Qt's single-dash ones pass through, anything else is a
// one-line error.
#include <gtest/gtest.h>

#include "app/CommandLine.h"

namespace {

// One command line and the options it should give. The args and qt lists leave out the program
// name, which the test puts in front of both; with error set, the remaining fields are not
// compared.
struct Row {
    const char* name;
    std::vector<std::string> args;
    std::string home;
    bool help, version, status, json;
    std::vector<std::string> qt;
    bool error;
};

class CommandLine : public testing::TestWithParam<Row> {};

TEST_P(CommandLine, Parses) {
    const Row& r = GetParam();
    std::vector<std::string> args{"tolvar-center"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    CommandLineOptions o = ParseCommandLine(args);
    EXPECT_EQ(!o.strError.empty(), r.error) << o.strError;
    // After an error only the message matters, so a rejected line says nothing about the other
    // options.
    if (r.error)
        return;
    EXPECT_EQ(o.strHome, r.home);
    EXPECT_EQ(o.bHelp, r.help);
    EXPECT_EQ(o.bVersion, r.version);
    EXPECT_EQ(o.bStatus, r.status);
    EXPECT_EQ(o.bJson, r.json);
    // The arguments for Qt start with the program name, as an argv does, even when no Qt option
    // was given.
    std::vector<std::string> qt{"tolvar-center"};
    qt.insert(qt.end(), r.qt.begin(), r.qt.end());
    EXPECT_EQ(o.qtArgs, qt);
}

// "-platform" takes the word after it along: "offscreen" on its own would be a stray positional
// and an error. "--json" is accepted only together with "--status", and "--home" needs a value
// that is not empty in either spelling.
INSTANTIATE_TEST_SUITE_P(
    Rows, CommandLine,
    testing::Values(
        Row{"Nothing", {}, "", false, false, false, false, {}, false},
        Row{"HomeSeparate", {"--home", "/tmp/x"}, "/tmp/x", false, false, false, false, {}, false},
        Row{"HomeJoined", {"--home=/tmp/y"}, "/tmp/y", false, false, false, false, {}, false},
        Row{"HomeMissingValue", {"--home"}, "", false, false, false, false, {}, true},
        Row{"HomeEmptyValue", {"--home="}, "", false, false, false, false, {}, true},
        Row{"Help", {"--help"}, "", true, false, false, false, {}, false},
        Row{"Version", {"--version"}, "", false, true, false, false, {}, false},
        Row{"StatusJson", {"--status", "--json"}, "", false, false, true, true, {}, false},
        Row{"JsonAlone", {"--json"}, "", false, false, false, false, {}, true},
        Row{"QtPlatformKeepsItsValue",
            {"-platform", "offscreen", "--home", "/h"},
            "/h",
            false,
            false,
            false,
            false,
            {"-platform", "offscreen"},
            false},
        Row{"UnknownLong", {"--frobnicate"}, "", false, false, false, false, {}, true},
        Row{"Positional", {"stray"}, "", false, false, false, false, {}, true}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace

// The Windows program has no toolkit that takes single-dash options: its help offers none.
TEST(CommandLineHelp, OffersToolkitOptionsOnlyWhereThereIsOne) {
    // Without the second argument the help includes the Qt part; passing false leaves it out.
    const std::string withToolkit = CommandLineHelp("tolvar-center");
    EXPECT_NE(withToolkit.find("[Qt options]"), std::string::npos);
    EXPECT_NE(withToolkit.find("Qt's own options"), std::string::npos);
    const std::string without = CommandLineHelp("Tolvar Center", false);
    EXPECT_EQ(without.find("Qt"), std::string::npos);
    // rfind with position 0 matches only at the start of the text. The line break straight after
    // "[--home DIR]" proves that nothing more is offered on the usage line.
    EXPECT_EQ(without.rfind("Usage: Tolvar Center [--home DIR]\n", 0), 0u);
    EXPECT_NE(without.find("Tolvar Center --status [--json]\n"), std::string::npos);
}
