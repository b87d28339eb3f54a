#ifndef KRV_TDOUBLE_H
#define KRV_TDOUBLE_H

#include <cstddef>
#include <string>

namespace KRV {

class TDouble {
public:
  // Reads a double from the start of the text (classic "C" rules, trailing characters
  // ignored); throws the input text as a std::string when no number can be read.
  static double valueOf(const std::string& text);
  // As above; used receives the index just past the number (characters from there on are the
  // ones ignored).
  static double valueOf(const std::string& text, size_t& used);
  // As above; a text that does not read first gives an error line, failFormat (one %s) with
  // the name, and is then thrown all the same: the caller's caller ends the operation, the line
  // says which value it was.
  static double valueOf(const std::string& text, const char* failFormat, const std::string& name);
  // Whether a number begins at from, after blanks: an optional sign, then a digit, or a point
  // and a digit (the start of what valueOf reads).
  static bool beginsNumber(const std::string& text, size_t from = 0);
};

}  // namespace KRV

#endif
