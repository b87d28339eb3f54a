#ifndef KRV_TATOMICFILE_H
#define KRV_TATOMICFILE_H

#include <ostream>
#include <string>

#include "TOutputFile.h"

namespace KRV {

// A file that is written whole or not at all, and never through a link: the text goes into a
// new file made beside the target under a unique name (created exclusively, so that nothing
// planted under that name is opened), which is moved over the target's name once complete. A
// link planted at the target's name is replaced; the file it pointed to stays as it was. A
// folder, a FIFO, a device or a socket at the name is refused, never replaced nor opened.
class TAtomicFile {
public:
  // Text files get the platform's line ends (Windows: CR LF), binary ones the bytes as given.
  explicit TAtomicFile(const std::string& target, bool binary = false);
  ~TAtomicFile();  // a file not committed is removed
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  // Makes the new file; false, with the reason in error(), when it cannot be made or the
  // target's name holds what is not to be replaced.
  bool open();
  // Where the content goes; it fails (and commit with it) once a write fails.
  std::ostream& stream();
  // Writes what is left, closes the new file and moves it over the target's name; false, with
  // the reason in error(), when any of it failed (the new file is then removed).
  bool commit();
  // The system's reason for the last failure, as in "No such file or directory".
  const std::string& error() const { return mError; }

private:
  void discard();
  // False, with the reason, when the target's name holds a folder or a special file.
  bool targetReplaceable();

  std::string mTarget;
  std::string mTemp;
  bool mBinary;
  TOutputFile mFile;
  std::string mError;
};

}  // namespace KRV

#endif
