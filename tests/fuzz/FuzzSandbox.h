#ifndef KRV_FUZZSANDBOX_H
#define KRV_FUZZSANDBOX_H

#include <string>
#include <vector>

// What the fuzzed library may do to the machine while an input runs: write only inside the
// run folder, load only the allowed libraries, start only the allowed commands. The checks sit
// on the C library's own functions, which this program defines in front of it, so they hold
// whatever path, file or environment the library took a name from.
namespace FuzzSandbox {

struct Rules {
  std::string runDir;                      // absolute, links resolved
  std::vector<std::string> readOnlyNames;  // entries of the run folder that stay as made
  std::vector<std::string> libraries;      // loadable: absolute paths, links resolved
  std::vector<std::string> commands;       // whole command lines allowed as they are
  std::vector<std::string> simulators;     // programs allowed with the SPICE stage's arguments
  std::vector<std::string> outputDirs;     // the fuzzer's own findings and corpus folders
};

void setRules(const Rules& rules);
// On while an input runs; off for the program's own set-up and clean-up.
void setActive(bool on);

}  // namespace FuzzSandbox

#endif
