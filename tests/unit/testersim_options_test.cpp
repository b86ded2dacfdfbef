// Property: tester-sim takes the documented options in both spellings ("--x v", "--x=v") and
// refuses bad values, unknown options and contradictory combinations with a one-line message.

#include "SimOptions.h"
#include "SimWire.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace tsim;

// The by-value vector lets each test write its arguments as a braced list, and the views in it
// point at string literals, which outlive the call. The result holds either the options or the
// text of the refusal. Reading it with std::get for the alternative it does not hold throws, so a
// test that does not check first still fails when the answer is of the wrong kind.
std::variant<SSimOptions, std::string> Parse(std::vector<std::string_view> args) {
    return ParseSimOptions(args);
}

TEST(TesterSimOptions, DefaultsServeEth0WithDiscoveryAndChannel) {
    // The program's own name is not part of the list, so an empty list is a run without options.
    auto parsed = Parse({});
    ASSERT_TRUE(std::holds_alternative<SSimOptions>(parsed));
    const auto& o = std::get<SSimOptions>(parsed);
    EXPECT_EQ(o.strInterface, "eth0");
    EXPECT_TRUE(o.Discovery());
    EXPECT_TRUE(o.Channel());
    EXPECT_EQ(o.nCrowd, 0);
    EXPECT_EQ(o.nFaults, kFaultNone);
    EXPECT_EQ(o.nReplyLength, 320u);
}

TEST(TesterSimOptions, TakesEveryOptionInBothSpellings) {
    // A value after "=" runs to the end of its argument, blank included, while a spelling without
    // "=" takes the next list entry as its value. --crowd has to be here because --mac and
    // --crowd-ip are refused without it, and --flood-count is taken although no flood fault is
    // asked for.
    auto parsed = Parse({"--if",
                         "veth3",
                         "--name=Bench A",
                         "--model",
                         "TVS-606",
                         "--sn=SN1",
                         "--mask",
                         "255.255.0.0",
                         "--gateway=10.0.0.1",
                         "--status",
                         "1",
                         "--crowd=20",
                         "--mac",
                         "02:00:00:00:10:00",
                         "--crowd-ip=10.0.5.1",
                         "--info-file",
                         "/tmp/r.bin",
                         "--log=/tmp/l.json",
                         "--silent-app",
                         "--fault",
                         "answer-short",
                         "--fault=reset-mid-exchange",
                         "--flood-count",
                         "7",
                         "--program-delay=250",
                         "--reply-len",
                         "100"});
    // The message is evaluated only when the assertion fails, which is just when the variant holds
    // the string.
    ASSERT_TRUE(std::holds_alternative<SSimOptions>(parsed)) << std::get<std::string>(parsed);
    const auto& o = std::get<SSimOptions>(parsed);
    EXPECT_EQ(o.strInterface, "veth3");
    EXPECT_EQ(o.strName, "Bench A");
    EXPECT_EQ(o.strModel, "TVS-606");
    EXPECT_EQ(o.strSn, "SN1");
    EXPECT_EQ(o.mask, (Ipv4{255, 255, 0, 0}));
    EXPECT_EQ(o.gateway, (Ipv4{10, 0, 0, 1}));
    EXPECT_EQ(o.nStatus, 1);
    EXPECT_EQ(o.nCrowd, 20);
    EXPECT_EQ(o.crowdMac, (Mac{0x02, 0, 0, 0, 0x10, 0}));
    EXPECT_EQ(o.crowdIp, (Ipv4{10, 0, 5, 1}));
    EXPECT_EQ(o.strInfoFile, "/tmp/r.bin");
    EXPECT_EQ(o.strLogFile, "/tmp/l.json");
    EXPECT_TRUE(o.bSilentApp);
    // Each --fault adds its bit to the ones before instead of replacing them, so the two spellings
    // above give both faults at once.
    EXPECT_EQ(o.nFaults, unsigned(kFaultShort | kFaultReset));
    EXPECT_EQ(o.nFloodCount, 7);
    EXPECT_EQ(o.nProgramDelayMs, 250);
    EXPECT_EQ(o.nReplyLength, 100u);
}

TEST(TesterSimOptions, ModesTurnPartsOff) {
    // --old-firmware turns off discovery just as --no-discovery does and leaves the channel on.
    // std::get is used without a check here: a refused option would throw and fail the test.
    auto old = std::get<SSimOptions>(Parse({"--old-firmware"}));
    EXPECT_FALSE(old.Discovery());
    EXPECT_TRUE(old.Channel());
    auto quiet = std::get<SSimOptions>(Parse({"--no-discovery"}));
    EXPECT_FALSE(quiet.Discovery());
    auto deaf = std::get<SSimOptions>(Parse({"--no-channel"}));
    EXPECT_TRUE(deaf.Discovery());
    EXPECT_FALSE(deaf.Channel());
    EXPECT_TRUE(std::get<SSimOptions>(Parse({"--help"})).bHelp);
    // Help wins over combinations that would otherwise be refused.
    EXPECT_TRUE(std::get<SSimOptions>(Parse({"-h", "--no-channel", "--old-firmware"})).bHelp);
}

struct SBadCase {
    const char* szName;
    std::vector<std::string_view> args;
    const char* szMentions;  // the message names what was wrong
};

class BadOptions : public testing::TestWithParam<SBadCase> {};

TEST_P(BadOptions, AreRefusedWithOneLine) {
    auto parsed = Parse(GetParam().args);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    const auto& strError = std::get<std::string>(parsed);
    // Covers a newline at the end of the message as well as one inside it.
    EXPECT_EQ(strError.find('\n'), std::string::npos);
    // The match is a plain substring, so the wording of a message can change as long as it still
    // holds this text.
    EXPECT_NE(strError.find(GetParam().szMentions), std::string::npos) << strError;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadOptions,
    testing::Values(
        SBadCase{"Unknown", {"--bogus"}, "--bogus"}, SBadCase{"Positional", {"eth0"}, "eth0"},
        SBadCase{"MissingValue", {"--name"}, "--name"},
        SBadCase{"NameTooLong", {"--name", "123456789012345678901234567890123"}, "--name"},
        SBadCase{"SnTooLong", {"--sn", "12345678901"}, "--sn"},
        SBadCase{
            "ModelTooLong", {"--model", "12345678901234567890123456789012345678901"}, "--model"},
        SBadCase{"ControlCharInName", {"--name", "a\tb"}, "--name"},
        SBadCase{"MaskWithHole", {"--mask", "255.0.255.0"}, "--mask"},
        SBadCase{"GatewayNotAnAddress", {"--gateway", "gw"}, "--gateway"},
        SBadCase{"StatusAbove255", {"--status", "256"}, "--status"},
        SBadCase{"StatusNegative", {"--status", "-1"}, "--status"},
        SBadCase{"CrowdZero", {"--crowd", "0"}, "--crowd"},
        SBadCase{"CrowdTooMany", {"--crowd", "5000"}, "--crowd"},
        SBadCase{"CrowdNotANumber", {"--crowd", "10x"}, "--crowd"},
        SBadCase{"MulticastCrowdMac", {"--crowd", "2", "--mac", "01:00:5e:00:00:01"}, "--mac"},
        SBadCase{"MacWithoutCrowd", {"--mac", "02:00:00:00:00:01"}, "--crowd"},
        SBadCase{"CrowdIpWithoutCrowd", {"--crowd-ip", "10.0.0.1"}, "--crowd"},
        SBadCase{"CrowdIpMulticast", {"--crowd", "2", "--crowd-ip", "224.0.0.1"}, "--crowd-ip"},
        SBadCase{"CrowdWithoutDiscovery", {"--crowd", "2", "--no-discovery"}, "--crowd"},
        SBadCase{"CrowdOldFirmware", {"--crowd", "2", "--old-firmware"}, "--crowd"},
        SBadCase{"NothingToDo", {"--no-channel", "--old-firmware"}, "nothing"},
        SBadCase{"SilentWithoutChannel", {"--no-channel", "--silent-app"}, "--silent-app"},
        SBadCase{
            "FaultWithoutChannel", {"--no-channel", "--fault", "answer-short"}, "--no-channel"},
        SBadCase{"UnknownFault", {"--fault", "explode"}, "--fault"},
        SBadCase{"FlagWithValue", {"--silent-app=1"}, "--silent-app"},
        SBadCase{"InterfaceWithSlash", {"--if", "../../etc"}, "--if"},
        SBadCase{"InterfaceTooLong", {"--if", "abcdefghijklmnop"}, "--if"},
        SBadCase{"ReplyTooShort", {"--reply-len", "11"}, "--reply-len"},
        SBadCase{"ReplyTooLong", {"--reply-len", "1000"}, "--reply-len"},
        SBadCase{"DelayTooLong", {"--program-delay", "60001"}, "--program-delay"},
        SBadCase{"FloodTooMany",
                 {"--fault", "flood-replies", "--flood-count", "1001"},
                 "--flood-count"}),
    [](const auto& info) { return std::string(info.param.szName); });

// The flood fault leaves channel answers untouched, so switching the channel off does not
// contradict it, whereas answer-short is refused with --no-channel.
TEST(TesterSimOptions, FloodNeedsNoChannel) {
    auto parsed = Parse({"--no-channel", "--fault", "flood-replies"});
    EXPECT_TRUE(std::holds_alternative<SSimOptions>(parsed));
}

TEST(TesterSimOptions, HelpNamesEveryOption) {
    std::string strHelp = SimHelpText();
    // The list is kept by hand, so a new option or fault word is covered only once it is added
    // here. The words without dashes at the end are values of --fault.
    for (const char* szOption : {"--if",
                                 "--name",
                                 "--model",
                                 "--sn",
                                 "--mask",
                                 "--gateway",
                                 "--status",
                                 "--crowd",
                                 "--mac",
                                 "--crowd-ip",
                                 "--info-file",
                                 "--log",
                                 "--no-channel",
                                 "--no-discovery",
                                 "--old-firmware",
                                 "--silent-app",
                                 "--program-delay",
                                 "--fault",
                                 "--flood-count",
                                 "--reply-len",
                                 "--help",
                                 "accept-never-answer",
                                 "answer-short",
                                 "answer-garbage",
                                 "answer-long",
                                 "reset-mid-exchange",
                                 "flood-replies"}) {
        EXPECT_NE(strHelp.find(szOption), std::string::npos) << szOption;
    }
}

}  // namespace
