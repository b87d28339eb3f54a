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
  // As runShell, with the text fed to the child's standard input through a pipe, so that it is
  // never stored in a file; when quiet, the child's standard output and error are discarded.
  // A child that ends before it has read everything gets no more (this process is not
  // signalled for it). Windows: the child inherits its three standard handles and no other.
  static int runShellFed(const std::string& command, const std::string& input, bool quiet);
  // The text as one word of a shell command line. POSIX: in single quotes, each single quote
  // written as '\''. Windows: in double quotes when it holds a blank; CMD cannot quote a double
  // quote or '%', so callers refuse those.
  static std::string quoteArg(const std::string& text);
};

}  // namespace KRV

#endif
