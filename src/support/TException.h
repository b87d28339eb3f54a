#ifndef KRV_TEXCEPTION_H
#define KRV_TEXCEPTION_H

#include <exception>

namespace KRV {

// The library's exception. It is always thrown as a pointer made with new; the catcher deletes it.
class TException : public std::exception {
public:
  TException(const char* message, const char* file, long line);
  TException(const TException& other);
  TException& operator=(const TException& other);
  ~TException() override;

  const char* what() const noexcept override;
  const char* getFile() const { return mFile; }
  long getLine() const { return mLine; }

private:
  char* mMessage;
  char* mFile;
  long mLine;
};

}  // namespace KRV

#endif
