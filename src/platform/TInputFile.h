#ifndef KRV_TINPUTFILE_H
#define KRV_TINPUTFILE_H

#include <cstdint>
#include <istream>
#include <memory>
#include <string>

namespace KRV {

// An input stream on a regular file, and only on one: a FIFO, a device, a socket or a folder
// is refused without blocking and without a byte read, and so is a file larger than the
// caller's bound, or one that reads past the size it shows (a /proc file shows 0 bytes and
// gives what it likes). Reads stop at the size the file had when it was opened: one that
// reads past it later (it grew) turns the stream bad, with state PAST_SIZE. Binary on every
// platform, except that a text-mode stream on Win32 turns CR LF into LF.
class TInputFile : public std::istream {
public:
  // Why a path cannot be read; READY when it can.
  enum State { READY, MISSING, FOLDER, SPECIAL, UNREADABLE, TOO_LARGE, FAILED, PAST_SIZE };

  TInputFile();
  // A negative limit bounds nothing.
  explicit TInputFile(const std::string& path, int64_t limit = -1, bool text = false);
  ~TInputFile() override;
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;

  // Opens the path; on anything but READY the stream stays closed and in failure.
  State open(const std::string& path, int64_t limit = -1, bool text = false);
  void close();
  bool is_open() const;
  // PAST_SIZE once a read found the file longer than its size at the open.
  State state() const;
  // The file's size when it was opened, in bytes.
  int64_t size() const { return mSize; }
  // The descriptor of the opening (on Windows its HANDLE), for a system call that must act on
  // the very file that was judged; -1 when closed. It stays the stream's own.
  intptr_t nativeHandle() const;

  // What the path names, from its status alone (links followed): nothing is opened, so a FIFO
  // cannot block. READY for a readable regular file within the limit; size gets its size. A
  // file that reads past its size is found only by open.
  static State inspect(const std::string& path, int64_t limit = -1, int64_t* size = nullptr);

private:
  class Buffer;
  std::unique_ptr<Buffer> mBuffer;
  State mState;
  int64_t mSize;
};

}  // namespace KRV

#endif
