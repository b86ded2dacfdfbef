#pragma once
// What each system gives the process watch (ProcessList.h): the listing of its processes, a hint
// that a process may have started, and whether a known process still runs.
#include <functional>
#include <string>

namespace platform::detail {

// Calls visit with every process id and a reader of that process's image name ("" when it has
// none, such as a kernel thread, or has ended).
using ReadImageFn = std::function<std::string()>;
void ListProcesses(const std::string& procRoot,
                   const std::function<void(long pid, const ReadImageFn& readImage)>& visit);

// The newest process id handed out so far, read through *pFd (opened on first use, -1 before);
// -1 where the system does not say.
long NewestProcessId(const std::string& procRoot, int* pFd);
void CloseProcessIdSource(int fd);

// Whether process pid is still there (it may be ending).
bool ProcessIsListed(const std::string& procRoot, long pid);

}  // namespace platform::detail
