/*
 * An exception that owns heap copies of its message and file name, freeing them in its destructor;
 * a null text is stored as "N/A?". Copy construction and assignment duplicate both strings.
 */
#include "TException.h"

#include <cstring>

namespace KRV {

namespace {
char* copyText(const char* text) {
  if (!text) text = "N/A?";
  size_t n = std::strlen(text) + 1;
  char* copy = new char[n];
  std::memcpy(copy, text, n);
  return copy;
}
}  // namespace

TException::TException(const char* message, const char* file, long line)
    : mMessage(copyText(message)), mFile(copyText(file)), mLine(line) {}

TException::TException(const TException& other)
    : std::exception(other), mMessage(copyText(other.what())), mFile(copyText(other.mFile)),
      mLine(other.mLine) {}

TException& TException::operator=(const TException& other) {
  if (this != &other) {
    // Both copies are made before the old strings are freed, so this object keeps its old text if
    // a copy throws.
    char* message = copyText(other.what());
    char* file = copyText(other.mFile);
    delete[] mMessage;
    delete[] mFile;
    mMessage = message;
    mFile = file;
    mLine = other.mLine;
  }
  return *this;
}

TException::~TException() {
  delete[] mMessage;
  delete[] mFile;
}

const char* TException::what() const noexcept { return mMessage; }

}  // namespace KRV
