#include "TInputFile.h"

#include <algorithm>
#include <streambuf>
#include <vector>

namespace KRV {

namespace {

const std::size_t kChunk = 65536;
// Bytes tried past a file's size to find whether it reads on; a multiple of 8, as some /proc
// files take reads in whole entries only.
const std::size_t kProbe = 4096;

bool overLimit(int64_t size, int64_t limit) { return limit >= 0 && size > limit; }

}  // namespace

}  // namespace KRV

// Each system's opening, reading and seeking of a file (NativeFile), and TInputFile::inspect.
#if defined(_WIN32)
#include "windows/TInputFile.inc"
#else
#include "unix/TInputFile.inc"
#endif

namespace KRV {

// Reads the file through its own buffer; the get area always ends at file offset mPos, which
// never passes the file's size at the open, mEnd.
class TInputFile::Buffer : public std::streambuf {
public:
  explicit Buffer(std::istream& owner)
      : mOwner(owner), mPos(0), mEnd(0), mText(false), mPastSize(false), mData(kChunk + 1) {}
  ~Buffer() override { close(); }

  State open(const std::string& path, int64_t limit, bool text, int64_t& size);
  void close();
  bool isOpen() const;
  bool pastSize() const { return mPastSize; }
  intptr_t native() const { return isOpen() ? (intptr_t)mFile : -1; }

protected:
  int_type underflow() override;
  pos_type seekoff(off_type off, std::ios_base::seekdir dir,
                   std::ios_base::openmode which) override;
  pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
  // Set up for reading the opened file of the given size from its start; PAST_SIZE, closed,
  // when it reads on past that size.
  State start(int64_t size, bool text);
  // At the end of the size: a file that gives more has changed since the open, or never had a
  // size (a /proc file); the stream goes bad.
  void checkPastSize();

  std::istream& mOwner;

  NativeFile mFile = kNoFile;
  int64_t mPos;
  int64_t mEnd;
  bool mText;
  bool mPastSize;
  std::vector<char> mData;
};

TInputFile::State TInputFile::Buffer::start(int64_t size, bool text) {
  mEnd = size;
  mText = text;
  mPastSize = false;
  setg(mData.data(), mData.data(), mData.data());
  if (seekRaw(mFile, size) && readRaw(mFile, mData.data(), kProbe) > 0) {
    close();
    return PAST_SIZE;
  }
  if (!seekRaw(mFile, 0)) {
    close();
    return FAILED;
  }
  mPos = 0;
  return READY;
}

void TInputFile::Buffer::checkPastSize() {
  if (!mPastSize && readRaw(mFile, mData.data(), kProbe) > 0) mPastSize = true;
  // Again after a clear: a second pass over the file ends as the first did.
  if (mPastSize) mOwner.setstate(std::ios_base::badbit);
  setg(mData.data(), mData.data(), mData.data());
}

TInputFile::State TInputFile::Buffer::open(const std::string& path, int64_t limit, bool text,
                                           int64_t& size) {
  close();
  NativeFile file = kNoFile;
  const State state = openRaw(path, limit, file, size);
  if (state != READY) return state;
  mFile = file;
  return start(size, text && kTextMode);
}

void TInputFile::Buffer::close() {
  if (mFile != kNoFile) closeRaw(mFile);
  mFile = kNoFile;
  setg(mData.data(), mData.data(), mData.data());
}

bool TInputFile::Buffer::isOpen() const { return mFile != kNoFile; }

TInputFile::Buffer::int_type TInputFile::Buffer::underflow() {
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  if (!isOpen()) return traits_type::eof();
  if (mPos >= mEnd) {
    checkPastSize();
    return traits_type::eof();
  }
  const std::size_t n =
      static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(kChunk), mEnd - mPos));
  char* const data = mData.data();
  int64_t got = readRaw(mFile, data, n);
  if (got <= 0) return traits_type::eof();  // shorter than it was: it ends here
  mPos += got;
  if (mText) {
    // A CR that ends the chunk waits for the byte after it.
    if (data[got - 1] == '\r' && mPos < mEnd && readRaw(mFile, data + got, 1) == 1) {
      ++got;
      ++mPos;
    }
    int64_t kept = 0;
    for (int64_t i = 0; i < got; ++i)
      if (!(data[i] == '\r' && i + 1 < got && data[i + 1] == '\n')) data[kept++] = data[i];
    got = kept;
  }
  setg(data, data, data + got);
  return traits_type::to_int_type(*gptr());
}

TInputFile::Buffer::pos_type TInputFile::Buffer::seekoff(off_type off, std::ios_base::seekdir dir,
                                                         std::ios_base::openmode which) {
  // Text mode drops bytes, so its positions are no file offsets.
  if (!isOpen() || mText || !(which & std::ios_base::in)) return pos_type(off_type(-1));
  const int64_t here = mPos - static_cast<int64_t>(egptr() - gptr());
  int64_t target;
  if (dir == std::ios_base::beg) {
    target = off;
  } else if (dir == std::ios_base::cur) {
    if (off == 0) return pos_type(off_type(here));
    target = here + off;
  } else {
    target = mEnd + off;
  }
  return seekpos(pos_type(off_type(target)), which);
}

TInputFile::Buffer::pos_type TInputFile::Buffer::seekpos(pos_type pos,
                                                         std::ios_base::openmode which) {
  const int64_t target = static_cast<int64_t>(off_type(pos));
  if (!isOpen() || mText || !(which & std::ios_base::in) || target < 0 ||
      !seekRaw(mFile, target))
    return pos_type(off_type(-1));
  mPos = target;
  setg(mData.data(), mData.data(), mData.data());
  return pos;
}

TInputFile::TInputFile()
    : std::istream(nullptr), mBuffer(new Buffer(*this)), mState(FAILED), mSize(0) {
  rdbuf(mBuffer.get());
  setstate(std::ios_base::failbit);
}

TInputFile::TInputFile(const std::string& path, int64_t limit, bool text) : TInputFile() {
  open(path, limit, text);
}

TInputFile::~TInputFile() { rdbuf(nullptr); }

TInputFile::State TInputFile::open(const std::string& path, int64_t limit, bool text) {
  mSize = 0;
  mState = mBuffer->open(path, limit, text, mSize);
  if (mState == READY)
    clear();
  else
    setstate(std::ios_base::failbit);
  return mState;
}

void TInputFile::close() {
  mBuffer->close();
  mState = FAILED;
  setstate(std::ios_base::failbit);
}

bool TInputFile::is_open() const { return mBuffer->isOpen(); }

TInputFile::State TInputFile::state() const {
  return mState == READY && mBuffer->pastSize() ? PAST_SIZE : mState;
}

intptr_t TInputFile::nativeHandle() const { return mBuffer->native(); }

}  // namespace KRV
