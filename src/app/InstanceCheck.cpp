/*
 * Takes up to five counts and stops at the first low one; a yes costs four pauses, 800 ms.
 */
#include "app/InstanceCheck.h"

bool AnotherInstanceRuns(const std::function<int()>& count,
                         const std::function<void(int ms)>& pause) {
    for (int look = 0; look < kInstanceLooks; ++look) {
        if (look > 0)
            pause(kInstanceLookPauseMs);
        if (count() <= 1)
            return false;
    }
    return true;
}
