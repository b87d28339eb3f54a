#include "TAtomicFile.h"

#include <atomic>
#include <cerrno>
#include <chrono>

#if defined(_WIN32)
#include "windows/TAtomicFile.inc"
#else
#include "unix/TAtomicFile.inc"
#endif

namespace KRV {

namespace {

// Eight characters that no other file being made in this process has, and with good likelihood
// none in another; the exclusive creation decides.
std::string uniqueSuffix() {
  static std::atomic<unsigned long long> sCount(0);
  static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  unsigned long long v =
      static_cast<unsigned long long>(
          std::chrono::high_resolution_clock::now().time_since_epoch().count()) *
          6364136223846793005ull ^
      (static_cast<unsigned long long>(processId()) << 32) ^ (++sCount * 1442695040888963407ull);
  std::string out(8, '0');
  for (char& c : out) {
    c = kDigits[v % 36];
    v /= 36;
  }
  return out;
}

}  // namespace

TAtomicFile::TAtomicFile(const std::string& target, bool binary)
    : mTarget(target), mBinary(binary) {}

TAtomicFile::~TAtomicFile() { discard(); }

bool TAtomicFile::targetReplaceable() {
  // A folder cannot be replaced by a file, and a FIFO or a device named as an output is no
  // place for one: the name stays what it is.
  const TOutputFile::Kind kind = TOutputFile::inspect(mTarget);
  if (kind != TOutputFile::FOLDER && kind != TOutputFile::SPECIAL) return true;
  mError = TOutputFile::refusal(kind);
  return false;
}

bool TAtomicFile::open() {
  discard();
  mError.clear();
  if (!targetReplaceable()) return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::string name = mTarget + ".new-" + uniqueSuffix();
    if (mFile.create(name, mBinary)) {
      mTemp = name;
      return true;
    }
    if (mFile.errorCode() != EEXIST) break;
  }
  mError = mFile.error();
  return false;
}

std::ostream& TAtomicFile::stream() { return mFile; }

bool TAtomicFile::commit() {
  if (!mFile.is_open()) {
    if (mError.empty()) mError = TOutputFile::errnoText(EBADF);
    return false;
  }
  if (!mFile.close()) {
    mError = mFile.error();
    discard();
    return false;
  }
  // Once more just before the move: the name may have changed since the file was made.
  if (!targetReplaceable()) {
    discard();
    return false;
  }
  if (!moveOver(mTemp, mTarget, mError)) {
    discard();
    return false;
  }
  mTemp.clear();
  return true;
}

void TAtomicFile::discard() {
  mFile.close();
  if (!mTemp.empty()) removePath(mTemp);
  mTemp.clear();
}

}  // namespace KRV
