#ifndef KRV_TDOUBLE_H
#define KRV_TDOUBLE_H

#include <string>

namespace KRV {

class TDouble {
public:
  // Reads a double from the start of the text (classic "C" rules, trailing characters
  // ignored); throws the input text as a std::string when no number can be read.
  static double valueOf(const std::string& text);
};

}  // namespace KRV

#endif
