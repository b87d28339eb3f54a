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
  // The whole number a configuration value means: the leading decimal number as a double
  // reads it (4.0, 4., 4e0, 40e-1 and 4.000 are all 4), worked out from its digits, so exactly.
  // A number with a fraction gives its whole part (toward zero) and exact false. end receives
  // the index just past the number. Throws the text when no number starts it, when its
  // exponent letter has no digits, or when the whole part lies outside the int range.
  static int wholeOf(const std::string& text, size_t& end, bool& exact);
};

}  // namespace KRV

#endif
