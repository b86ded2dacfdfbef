// lab: testers=1
// The running program answers other programs through its local socket: `--status` reports the
// card, the bound tester, WordCenter and the tester table it really holds, and the messages 207
// and 208 that the test program's side sends mark the bound tester in use and idle.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <sstream>

#include "LabNet.h"
#include "TestSupport.h"
#include "app/LocalMessageSocket.h"

namespace {

using labnet::CBackgroundProcess;
using labnet::CTempHome;
using labnet::EnvOverrides;
using labnet::ProgramPath;
using labnet::RunCommand;
using labnet::ToolPath;
using labnet::WaitUntil;

constexpr char kTesterName[] = "TVLAB1";
constexpr char kTesterModel[] = "TVR-6600";
constexpr char kTesterSn[] = "SN0001";

EnvOverrides ProgramEnv(const CTempHome& home) {
    EnvOverrides env = home.Env();
    env["QT_QPA_PLATFORM"] = "offscreen";
    return env;
}

labnet::CRunResult Status(const CTempHome& home, bool json) {
    std::vector<std::string> argv{ProgramPath().string(), "--status"};
    if (json)
        argv.push_back("--json");
    return RunCommand(argv, 10000, ProgramEnv(home));
}

// The fields of the JSON report, read by Python's own parser (an independent reader).
std::string JsonFields(const std::string& json) {
    const char* script =
        "import json, sys\n"
        "d = json.loads(sys.argv[1])\n"
        "t = d['testers']\n"
        "print(d['card']['ip'], d['bound']['ip'], d['bound']['mac'], d['bound']['bound'],\n"
        "      d['wordCenter'], len(t))\n"
        "for x in t:\n"
        "    print(x['name'], x['ip'], x['model'], x['sn'], x['mac'], x['status'])\n";
    labnet::CRunResult r = RunCommand({"/usr/bin/python3", "-c", script, json}, 10000);
    return r.nExitCode == 0 ? r.strOutput : "python failed: " + r.strOutput;
}

std::string Ask(const CTempHome& home, const std::string& request) {
    std::string answer, error;
    const std::string path =
        (home.RuntimeDir() / localmsg::kFolderName / localmsg::kSocketName).string();
    if (QueryRunningInstance(path, request, 10000, &answer, &error) != LocalQueryResult::Answered)
        return "no answer: " + error;
    return answer;
}

// The test program's side sends the message, as another program on the PC would.
std::string SendFromSibling(const CTempHome& home, int message) {
    const labnet::CRunResult r = RunCommand(
        {ToolPath("Zentrimax.exe").string(), "send-view-message", std::to_string(message)}, 30000,
        home.Env());
    return r.nExitCode == 0 ? r.strOutput : "failed: " + r.strOutput;
}

class ViewSocketLab : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(labnet::InLabPcNamespace());
        std::filesystem::create_directories(m_Home.AppDir());
        m_strTesterMac = labnet::IpJsonAddr("t1", "eth0").strMac;
        ASSERT_FALSE(m_strTesterMac.empty());
    }

    CTempHome m_Home;
    std::string m_strTesterMac;
};

TEST_F(ViewSocketLab, WithoutARunningInstanceStatusSaysSo) {
    const labnet::CRunResult r = Status(m_Home, false);
    EXPECT_EQ(r.nExitCode, 1) << r.strOutput;
    EXPECT_NE(r.strOutput.find("no running instance answers"), std::string::npos) << r.strOutput;
    EXPECT_EQ(Status(m_Home, true).nExitCode, 1);
}

TEST_F(ViewSocketLab, StatusReflectsTheProgramAndMessagesMarkTheBoundTester) {
    CBackgroundProcess tester(
        "t1", {ToolPath("tester-sim").string(), "--if", "eth0", "--name", kTesterName, "--model",
               kTesterModel, "--sn", kTesterSn, "--status", "0"});
    CBackgroundProcess sibling("pc", {ToolPath("Zentrimax.exe").string(), "hold"});
    CBackgroundProcess program("pc", {ProgramPath().string(), "--home", m_Home.AppDir().string()},
                               ProgramEnv(m_Home));
    ASSERT_TRUE(tester.Started() && sibling.Started() && program.Started());

    // One tester on the wire: the program finds it and binds it by itself.
    const std::string boundLine = "192.168.1.10 192.168.1.101 " + m_strTesterMac + " True 0 1\n";
    const std::string testerLine = std::string(kTesterName) + " 192.168.1.101 " + kTesterModel +
                                   " " + kTesterSn + " " + m_strTesterMac + " 0\n";
    std::string fields;
    const bool bound = WaitUntil(
        [&] {
            const labnet::CRunResult r = Status(m_Home, true);
            fields = r.nExitCode == 0 ? JsonFields(r.strOutput) : r.strOutput;
            return fields == boundLine + testerLine;
        },
        40000, 500);
    ASSERT_TRUE(bound) << fields << "\n" << program.Log() << "\n" << tester.Log();

    const labnet::CRunResult text = Status(m_Home, false);
    EXPECT_EQ(text.nExitCode, 0);
    const std::vector<std::string> parts{
        "Card IP:      192.168.1.10\n",
        "Bound tester: 192.168.1.101 " + m_strTesterMac + " (bound)\n",
        "WordCenter:   0x00 (normal)\n", kTesterName, "Testers:      1\n"};
    for (const std::string& part : parts)
        EXPECT_NE(text.strOutput.find(part), std::string::npos) << part << "\n" << text.strOutput;

    // Each reply of the tester sets its status again; hold the tester so that only the messages
    // change it (the record outlives several monitor cycles without replies).
    ASSERT_EQ(kill(-tester.Pid(), SIGSTOP), 0);
    EXPECT_EQ(SendFromSibling(m_Home, 207), "OK 1\n");
    fields = JsonFields(Status(m_Home, true).strOutput);
    EXPECT_NE(fields.find(m_strTesterMac + " 1\n"), std::string::npos) << fields;
    EXPECT_EQ(SendFromSibling(m_Home, 208), "OK 1\n");
    fields = JsonFields(Status(m_Home, true).strOutput);
    EXPECT_NE(fields.find(m_strTesterMac + " 0\n"), std::string::npos) << fields;
    kill(-tester.Pid(), SIGCONT);

    // Messages the program does not take from outside are refused, and it keeps serving.
    EXPECT_EQ(Ask(m_Home, "MSG 205"), "ERR only messages 206 to 209 are accepted\n");
    EXPECT_EQ(Status(m_Home, true).nExitCode, 0);

    EXPECT_EQ(program.Stop(SIGTERM, 10000), 0) << program.Log();
    EXPECT_FALSE(std::filesystem::exists(m_Home.RuntimeDir() / localmsg::kFolderName /
                                         localmsg::kSocketName));
    EXPECT_EQ(Status(m_Home, false).nExitCode, 1);
}

}  // namespace
