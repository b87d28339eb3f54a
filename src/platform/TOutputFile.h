#ifndef KRV_TOUTPUTFILE_H
#define KRV_TOUTPUTFILE_H

#include <memory>
#include <ostream>
#include <string>

namespace KRV {

// An output stream on a regular file, and only on one. A name can be opened in place (the
// file made or emptied, for a file that grows while the process runs, such as a log) or
// created new (failing when anything stands at the name). Neither follows a link at the name
// or blocks: a FIFO, a device, a socket or a folder is refused without being opened for
// writing, and a link is refused, never followed. Opened in place, a file that has other
// (hard) links is refused too: emptying it would empty the file under its other names. Text
// files get the platform's line ends (Windows: CR LF), binary ones the bytes as given.
class TOutputFile : public std::ostream {
public:
  // What stands at an output name, from its own status (a link is not followed). SHARED: a
  // regular file with other hard links.
  enum Kind { NOTHING, REGULAR, LINK, FOLDER, SPECIAL, UNKNOWN, SHARED };

  TOutputFile();
  ~TOutputFile() override;  // closes the file
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;

  // Makes the regular file at the name, or empties the one there; false, with the reason in
  // error(), for anything else at the name (a file with other hard links included) or when it
  // cannot be opened.
  bool open(const std::string& path, bool binary = false);
  // Makes a new file at the name; false, with the reason in error() and the system's code in
  // errorCode() (EEXIST when something stands there), when it cannot be made.
  bool create(const std::string& path, bool binary = false);
  // Writes what is left and closes; false, with the reason in error(), when a write or the
  // close failed, or the stream did (and, leaving error() as it was, when none was open).
  bool close();
  bool is_open() const;
  const std::string& error() const { return mError; }
  int errorCode() const { return mErrorCode; }

  static Kind inspect(const std::string& path);
  // The reason a name of this kind is not written through, worded as the system's errors are
  // ("Is a directory"); empty for a name that may be written.
  static std::string refusal(Kind kind);
  // The system's text of an errno value, as in "No such file or directory".
  static std::string errnoText(int code);

private:
  class Buffer;
  bool attach(int fd);
  bool setError(int code, const std::string& reason);

  int mFd;
  std::unique_ptr<Buffer> mBuffer;
  std::string mError;
  int mErrorCode;
};

}  // namespace KRV

#endif
