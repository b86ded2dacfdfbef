// Fuzz target: any bytes as the test program's cfg/QVA.CFG go through ReadQvaConfig into Com_Sub
// and Com_Mode. Whatever else the file holds, the two values the test program writes in its own
// form at the start of the file are the ones read, and a file without the keys reads as 0.
//
// Input (FuzzedDataProvider): Com_Sub and Com_Mode as the test program would write them, where
// the written form goes (nowhere, before or after the rest), then the rest of the file.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/AppDirectory.h"
#include "tester/CTesterController.h"

namespace {

// The form in which the test program writes the two values.
std::string TestProgramForm(int comSub, int comMode) {
    return "Com_Sub:" + std::to_string(comSub) + ";\r\nCom_Mode:" + std::to_string(comMode) +
           ";\r\n";
}

bool Holds(const std::string& text, const char* key) {
    return text.find(key) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::SetAppDirectoryOverride(fuzzsupport::ScratchDir());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The test program writes whole ints; a negative one must survive the trip as well.
    const int comSub = input.ConsumeIntegralInRange<int>(-0x7FFFFFFF, 0x7FFFFFFF);
    const int comMode = input.ConsumeIntegralInRange<int>(-0x7FFFFFFF, 0x7FFFFFFF);
    const int placement = input.ConsumeIntegralInRange<int>(0, 2);
    const std::string rest = input.ConsumeRemainingBytesAsString();

    std::string text = rest;
    if (placement == 1)
        text = TestProgramForm(comSub, comMode) + rest;
    else if (placement == 2)
        text = rest + TestProgramForm(comSub, comMode);
    fuzzsupport::WriteWholeFile(fuzzsupport::ScratchDir() + CTesterController::kQvaConfigPath,
                                text);

    CRunState app;
    app.m_nComSub.store(7);
    app.m_nComMode.store(7);
    CTesterController control(app);
    const int result = control.ReadQvaConfig();
    FUZZ_CHECK(result == app.m_nComSub.load());

    if (placement == 1 ||
        (placement == 2 && !Holds(rest, "Com_Sub:") && !Holds(rest, "Com_Mode:"))) {
        FUZZ_CHECK(app.m_nComSub.load() == comSub);
        FUZZ_CHECK(app.m_nComMode.load() == comMode);
    }
    if (placement == 0) {
        if (!Holds(rest, "Com_Sub:"))
            FUZZ_CHECK(app.m_nComSub.load() == 0);
        if (!Holds(rest, "Com_Mode:"))
            FUZZ_CHECK(app.m_nComMode.load() == 0);
    }
    return 0;
}
