#ifndef KRV_TINTEGER_H
#define KRV_TINTEGER_H

#include <cstddef>
#include <string>

namespace KRV {

class TInteger {
public:
  // Reads an int from the start of the text (trailing characters ignored); throws the input
  // text as a std::string when no digit follows or the value is out of the int range.
  static int valueOf(const std::string& text);
  // As above; end receives the index just past the digits.
  static int valueOf(const std::string& text, size_t& end);
};

}  // namespace KRV

#endif
