#ifndef KRV_TNUMBERCACHE_H
#define KRV_TNUMBERCACHE_H

#include <string>
#include <type_traits>

#include "TDouble.h"
#include "TInteger.h"
#include "TTextUtil.h"
#include "TValueError.h"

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
      mValue = parse(text, static_cast<T*>(nullptr));
      mText = text;
      mValid = true;
    }
    return mValue;
  }

  // Whether the number of this text is at hand, and that number.
  bool holds(const std::string& text) const { return mValid && mText == text; }
  T value() const { return mValue; }

  // The value of a key, named by label ("FFE: FFE_PARM_PRE1"), read as read() does; note is
  // left empty when the number comes from the cache.
  T get(const std::string& text, const std::string& label, std::string& note,
        bool hidden = false) {
    note.clear();
    if (!mValid || mText != text) {
      mValid = false;
      mValue = read(text, label, std::string(), note, hidden);
      mText = text;
      mValid = true;
    }
    return mValue;
  }

  // Reads text, the key's whole value or (when whole is not empty) one item of it. An empty
  // value, or one that does not begin with a number, raises a TValueError that names the key
  // and the value; characters after the number are ignored, and note receives the warning
  // that says so (it is empty otherwise). A whole number (int) is the number the text writes,
  // with a fraction of zero or an exponent as it may be (4.0, 40e-1); one with a fraction gives
  // its whole part with a warning, and one beyond the int range is refused. A whole value that
  // is a list of numbers (isList) is refused. A hidden value (an encrypted table's) is named
  // without its text in what is raised or noted.
  static T read(const std::string& text, const std::string& label, const std::string& whole,
                std::string& note, bool hidden = false) {
    note.clear();
    const bool integer = std::is_same<T, int>::value;
    if (trimmed(text).empty()) {
      if (whole.empty()) throw TValueError::unset(text, label, integer);
      throw TValueError::unreadable(text, label, whole, integer, hidden);
    }
    size_t end = 0;
    bool exact = true;
    T value = T();
    try {
      value = parse(text, end, exact, static_cast<T*>(nullptr));
    } catch (const std::string&) {
      throw TValueError::unreadable(text, label, whole, integer, hidden);
    }
    // More items after the first number, parted by a comma or blanks: a list, which a key of
    // one number does not take (a decimal comma makes one too).
    bool comma = false;
    if (whole.empty() && isList(text, end, comma))
      throw TValueError::listTaken(text, label, integer, comma, hidden);
    const std::string rest = end < text.size() ? trimmed(text.substr(end)) : std::string();
    const std::string used = hidden ? std::string() : TValueError::shortest(value);
    if (!exact)
      note = TValueError::fraction(text, label, whole, used, rest, hidden);
    else if (!rest.empty())
      note = TValueError::ignored(text, label, whole, used, rest, hidden);
    return value;
  }

  // Whether the text from end, where its first number stops, goes on with another item: after
  // a comma (comma is then true) anything but blanks and commas, or after blanks a number.
  static bool isList(const std::string& text, size_t end, bool& comma) {
    const size_t next = text.find_first_not_of(" \t\r\n", end);
    if (next == std::string::npos) return false;
    comma = text[next] == ',';
    if (comma) return text.find_first_not_of(" \t\r\n,", next) != std::string::npos;
    return next > end && TDouble::beginsNumber(text, next);
  }

private:
  // The reader is chosen by the type of the null pointer.
  static double parse(const std::string& text, double*) { return TDouble::valueOf(text); }
  static int parse(const std::string& text, int*) { return TInteger::valueOf(text); }
  static double parse(const std::string& text, size_t& end, bool&, double*) {
    return TDouble::valueOf(text, end);
  }
  static int parse(const std::string& text, size_t& end, bool& exact, int*) {
    return TInteger::wholeOf(text, end, exact);
  }

  std::string mText;
  T mValue = T();
  bool mValid = false;
};

}  // namespace KRV

#endif
