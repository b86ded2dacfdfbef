#pragma once
// One instance per machine, told by counting the processes under the program's image.
#include <functional>

inline constexpr int kInstanceLooks = 5;
inline constexpr int kInstanceLookPauseMs = 200;

// Whether another instance runs. count gives the processes under the program's image, this one
// included and its clients left out; pause waits between looks. A client caught while it starts
// or ends shows no command line yet and counts as an instance: a moment later it shows one or is
// gone, where a running instance stays. So only a count above one at every look says yes.
bool AnotherInstanceRuns(const std::function<int()>& count,
                         const std::function<void(int ms)>& pause);
