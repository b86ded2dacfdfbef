// lab: testers=2
// A tester at a default address that leaves the program's probe unanswered (accepts and never
// answers, resets mid-exchange, lets every SYN go unanswered): each probe ends within its time
// limit, the running program keeps searching and keeps its table, leaks no descriptor across
// probes, and a sound tester put at the address afterwards is counted.
#include <gtest/gtest.h>

#include "fault_wire_probe.h"

namespace {

using faultwire::EFlag;
using faultwire::FaultWireProbe;
using faultwire::SProbeCase;

INSTANTIATE_TEST_SUITE_P(
    Unanswered, FaultWireProbe,
    testing::Values(
        // A status word never comes: the 3 s window of the probe decides.
        SProbeCase{
            "accept_never_answer", {"--fault", "accept-never-answer"}, false, 4500, EFlag::kNo},
        SProbeCase{
            "reset_mid_exchange", {"--fault", "reset-mid-exchange"}, false, 1500, EFlag::kNo},
        // The test's own listener, whose socket filter drops every SYN: the 1 s connect limit.
        SProbeCase{"syn_dropped", {}, true, 0, EFlag::kNo}),
    faultwire::ProbeCaseName);

}  // namespace
