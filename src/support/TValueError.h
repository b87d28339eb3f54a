#ifndef KRV_TVALUEERROR_H
#define KRV_TVALUEERROR_H

#include <cstddef>
#include <string>

namespace KRV {

// A configuration value that does not read as what its key takes. The object is the offending
// text itself, as the plain number readers raise it, so a caller that catches that text still
// does; it also carries the message that names the stage, the key and the value, which the
// entry points report.
class TValueError : public std::string {
public:
  TValueError(const std::string& text, const std::string& message);
  const std::string& message() const { return mMessage; }

  // The texts of a value's reading. label names the stage and the key ("FFE: FFE_PARM_PRE1");
  // whole is the key's whole value when text is one item of it, empty when text is the value;
  // integer tells a key that takes a whole number. A hidden value (one an encrypted table gave)
  // is named "(hidden)": no text holds it, nor the number it reads as, nor what follows it.
  static TValueError unset(const std::string& text, const std::string& label, bool integer);
  // A key the parameter string gives with an empty value, where a number is needed.
  static TValueError emptyGiven(const std::string& label, bool integer);
  static TValueError unreadable(const std::string& text, const std::string& label,
                                const std::string& whole, bool integer, bool hidden = false);
  // The warning for characters after a number: what was used and what was ignored.
  static std::string ignored(const std::string& text, const std::string& label,
                             const std::string& whole, const std::string& used,
                             const std::string& rest, bool hidden = false);
  // The warning for a number with a fraction where a whole number is taken (used is its whole
  // part); rest is what follows the number, empty when nothing does.
  static std::string fraction(const std::string& text, const std::string& label,
                              const std::string& whole, const std::string& used,
                              const std::string& rest, bool hidden = false);
  // The warning for a key that takes one value but was given a list.
  static std::string listGiven(const std::string& label, const std::string& whole,
                               const std::string& used, bool hidden = false);
  // A list given to a key that takes one number; comma tells a list that commas separate, for
  // which the message adds that a decimal comma is not read.
  static TValueError listTaken(const std::string& text, const std::string& label, bool integer,
                               bool comma, bool hidden = false);
  // The warning for a key given an empty value that counts as not given; used says what the
  // stage uses then.
  static std::string emptyUsed(const std::string& label, const std::string& used);
  // A cell of a table file that does not read as a number. label names the stage and the key
  // that names the file ("CTLE: CTLE_PARM_FILE"); place names the cell (cellPlace). The cell of
  // an encrypted table is named by its place alone: neither the message nor the object holds
  // its text.
  static TValueError cell(const std::string& text, const std::string& label,
                          const std::string& file, const std::string& place, bool encrypted);
  // "data row <row>, column <column>", with the column's header when one is given: rows count
  // from 1 below the header, columns from 1 at the left.
  static std::string cellPlace(std::size_t row, std::size_t column, const std::string& header);
  // The shortest text that reads back as the same number.
  static std::string shortest(double value);
  static std::string shortest(int value);
  // The warning for text after the number of a table cell, said once per table: the cell, the
  // number used and the text ignored; a cell of an encrypted table by its place alone, without
  // its text or number. label names the reader ("CTLE: CTLE_PARM_FILE"; empty for none), table
  // the kind of file ("table", "preset table").
  static std::string cellIgnored(const std::string& text, const std::string& label,
                                 const std::string& table, const std::string& file,
                                 const std::string& place, const std::string& used,
                                 const std::string& rest, bool encrypted);

private:
  std::string mMessage;
};

}  // namespace KRV

#endif
