#pragma once
// The running processes, by image name: the last component (after '/' or '\') of argv[0], so
// programs run under Wine match by their .exe name too. A process that ends while it is read is
// left out. procRoot is where the process folders are (another folder laid out alike in tests).
#include <string>
#include <vector>

namespace platform {

inline constexpr char kProcRoot[] = "/proc";

std::vector<std::string> ListProcessImageNames(const std::string& procRoot = kProcRoot);
// Processes whose image name equals name exactly (case-sensitive, whole name), leaving out those
// with one of exceptWithArgs among their arguments.
int CountProcessesByImageName(const std::string& name,
                              const std::vector<std::string>& exceptWithArgs = {},
                              const std::string& procRoot = kProcRoot);
// Image name of an argv[0] text.
std::string ImageNameOf(const std::string& argv0);

}  // namespace platform
