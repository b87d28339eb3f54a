#ifndef KRV_TNUMBERCACHE_H
#define KRV_TNUMBERCACHE_H

#include <string>

#include "TDouble.h"
#include "TInteger.h"

namespace KRV {

// A configuration value read as a number (T is double, by TDouble, or int, by TInteger) and
// read again only when its text has changed: values asked for on every block cost no parsing.
// A text that does not read is thrown as the reader throws it, and nothing is kept.
template <typename T>
class TNumberCache {
public:
  T get(const std::string& text) {
    if (!mValid || mText != text) {
      mValid = false;
      mValue = read(text, static_cast<T*>(nullptr));
      mText = text;
      mValid = true;
    }
    return mValue;
  }

private:
  // The reader is chosen by the type of the null pointer.
  static double read(const std::string& text, double*) { return TDouble::valueOf(text); }
  static int read(const std::string& text, int*) { return TInteger::valueOf(text); }

  std::string mText;
  T mValue = T();
  bool mValid = false;
};

}  // namespace KRV

#endif
