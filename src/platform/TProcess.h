#ifndef KRV_TPROCESS_H
#define KRV_TPROCESS_H

#include <string>

namespace KRV {

// Child processes started through the system shell.
class TProcess {
public:
  // Runs the command line through the shell and waits for it; the shell's exit status, or -1
  // when no shell could be started. Standard output is flushed first so that the child's
  // output follows what was printed before.
  static int runShell(const std::string& command);
};

}  // namespace KRV

#endif
