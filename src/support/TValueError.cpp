/*
 * Builds the texts for numbers given in keys and table cells that fail to read or read only in
 * part. Methods returning a TValueError make an error whose string part is the offending text and
 * whose message explains it. Methods returning std::string make a warning line for a value that
 * was used anyway. When hidden or encrypted is set the value never appears; TLogger::HIDDEN or
 * nothing is written instead. subject supplies the common opening that names the key's value or an
 * item of a list value.
 */
#include "TValueError.h"

#include <charconv>

#include "TLogger.h"

namespace KRV {

namespace {

const char* kind(bool integer) { return integer ? "a whole number" : "a number"; }

// How the text is named in a message: the value itself, or the item of the whole value.
std::string subject(const std::string& text, const std::string& label, const std::string& whole,
                    bool hidden) {
  // For example label TEMP and text "abc" give 'TEMP value "abc"'. With whole "1,abc" the result
  // is 'TEMP value "1,abc": its item "abc"'. Hidden replaces both with HIDDEN and says only that
  // an item is meant.
  if (hidden)
    return label + " value " + TLogger::HIDDEN + (whole.empty() ? "" : ": one of its items");
  if (whole.empty()) return label + " value \"" + text + "\"";
  return label + " value \"" + whole + "\": its item \"" + text + "\"";
}

}  // namespace

// The std::string base holds the text that failed; it is empty when none was given, and HIDDEN
// when the value is hidden.
TValueError::TValueError(const std::string& text, const std::string& message)
    : std::string(text), mMessage(message) {}

TValueError TValueError::unset(const std::string& text, const std::string& label, bool integer) {
  return TValueError(text, label + " is not set; it takes " + kind(integer));
}

TValueError TValueError::emptyGiven(const std::string& label, bool integer) {
  // There is no text to report, so the base string stays empty.
  return TValueError(std::string(), label + " is given an empty value; it takes " + kind(integer));
}

TValueError TValueError::unreadable(const std::string& text, const std::string& label,
                                    const std::string& whole, bool integer, bool hidden) {
  // For example 'TEMP value "abc" does not read as a number'. When hidden, the error's text is
  // HIDDEN, not the value.
  return TValueError(hidden ? std::string(TLogger::HIDDEN) : text,
                     subject(text, label, whole, hidden) + " does not read as " + kind(integer));
}

std::string TValueError::ignored(const std::string& text, const std::string& label,
                                 const std::string& whole, const std::string& used,
                                 const std::string& rest, bool hidden) {
  if (hidden)
    return subject(text, label, whole, true) + " reads as a number; the text after it is ignored";
  // For example text "1.5mm", used "1.5" and rest "mm" give 'TEMP value "1.5mm" reads as 1.5; the
  // "mm" after the number is ignored'.
  return subject(text, label, whole, false) + " reads as " + used + "; the \"" + rest +
         "\" after the number is ignored";
}

std::string TValueError::fraction(const std::string& text, const std::string& label,
                                  const std::string& whole, const std::string& used,
                                  const std::string& rest, bool hidden) {
  if (hidden)
    return subject(text, label, whole, true) +
           " is no whole number; its whole part is used" +
           (rest.empty() ? "" : ", and the text after it is ignored");
  // The tail about ignored text appears only when rest is not empty.
  return subject(text, label, whole, false) + " reads as " + used +
         ": the key takes a whole number, and the fraction is dropped" +
         (rest.empty() ? std::string() : "; the \"" + rest + "\" after the number is ignored");
}

std::string TValueError::listGiven(const std::string& label, const std::string& whole,
                                   const std::string& used, bool hidden) {
  if (hidden)
    return label + " takes one value, but its value " + TLogger::HIDDEN +
           " is a list; its last item is used";
  // For example whole "1,2,3" and used "3" give 'N takes one value, but "1,2,3" is a list; its
  // last item "3" is used'.
  return label + " takes one value, but \"" + whole + "\" is a list; its last item \"" + used +
         "\" is used";
}

TValueError TValueError::listTaken(const std::string& text, const std::string& label,
                                   bool integer, bool comma, bool hidden) {
  // The decimal-comma hint is given only when a comma made the list and the value may be shown.
  const char* const why = comma && !hidden
                              ? " (a comma separates items; a decimal comma is not read)"
                              : "";
  return TValueError(hidden ? std::string(TLogger::HIDDEN) : text,
                     subject(text, label, std::string(), hidden) +
                         " is a list, but the key takes one " +
                         (integer ? "whole number" : "number") + why);
}

std::string TValueError::emptyUsed(const std::string& label, const std::string& used) {
  return label + " is given an empty value; " + used + " is used, as when the key is not given";
}

TValueError TValueError::cell(const std::string& text, const std::string& label,
                              const std::string& file, const std::string& place, bool encrypted) {
  // An encrypted table's cell text is left out of both the message and the error's text.
  if (encrypted)
    return TValueError(std::string(), label + ": the cell in " + place +
                                          " of the encrypted table " + file +
                                          " does not read as a number");
  return TValueError(text, label + ": the cell \"" + text + "\" in " + place + " of the table " +
                               file + " does not read as a number");
}

std::string TValueError::cellPlace(std::size_t row, std::size_t column,
                                   const std::string& header) {
  // For example row 3, column 2 and header "Vdd" give 'data row 3, column 2 ("Vdd")'; an empty
  // header adds nothing.
  std::string place = "data row " + std::to_string(row) + ", column " + std::to_string(column);
  if (!header.empty()) place += " (\"" + header + "\")";
  return place;
}

std::string TValueError::shortest(double value) {
  char buffer[64];
  // to_chars with no format writes the shortest text that reads back as the same double, for
  // example 0.1 as "0.1"; "?" appears only when the conversion fails.
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("?");
}

std::string TValueError::shortest(int value) { return std::to_string(value); }

std::string TValueError::cellIgnored(const std::string& text, const std::string& label,
                                     const std::string& table, const std::string& file,
                                     const std::string& place, const std::string& used,
                                     const std::string& rest, bool encrypted) {
  // Without a label the line starts with a capital, as a sentence of its own.
  const std::string lead = label.empty() ? "The cell" : label + ": the cell";
  // The text says the rule holds for every cell of the table, not only this one.
  const std::string others = ", here and in every other cell of the table";
  if (encrypted)
    return lead + " in " + place + " of the encrypted " + table + " " + file +
           " has text after its number, which is ignored" + others;
  return lead + " \"" + text + "\" in " + place + " of the " + table + " " + file + " reads as " +
         used + "; the \"" + rest + "\" after the number is ignored" + others;
}

}  // namespace KRV
