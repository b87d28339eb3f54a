#ifndef KRV_TPROCESS_H
#define KRV_TPROCESS_H

#include <string>

namespace KRV {

// Child processes started through the system shell.
class TProcess {
public:
  // Runs the command line through the shell and waits for it; the shell's exit status, or -1
  // when no shell could be started. Standard output is flushed first so that the child's
  // output follows what was printed before. The child gets the process's environment without
  // its private variables (TEnv::childEnvironment).
  static int runShell(const std::string& command);
  // The text as one word of a shell command line. POSIX: in single quotes, each single quote
  // written as '\''. Windows: in double quotes when it holds a blank; CMD cannot quote a double
  // quote or '%', so callers refuse those.
  static std::string quoteArg(const std::string& text);
};

}  // namespace KRV

#endif
