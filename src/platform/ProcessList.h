#pragma once
// The running processes, by image name: the last component (after '/' or '\') of argv[0], so
// programs run under Wine match by their .exe name too.
#include <string>
#include <vector>

namespace platform {

std::vector<std::string> ListProcessImageNames();
// Processes whose image name equals name exactly (case-sensitive, whole name), leaving out those
// with one of exceptWithArgs among their arguments.
int CountProcessesByImageName(const std::string& name,
                              const std::vector<std::string>& exceptWithArgs = {});
// Image name of an argv[0] text.
std::string ImageNameOf(const std::string& argv0);

}  // namespace platform
