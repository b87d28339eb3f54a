#include "TValueError.h"

#include <charconv>

namespace KRV {

namespace {

const char* kind(bool integer) { return integer ? "a whole number" : "a number"; }

// How the text is named in a message: the value itself, or the item of the whole value.
std::string subject(const std::string& text, const std::string& label, const std::string& whole) {
  if (whole.empty()) return label + " value \"" + text + "\"";
  return label + " value \"" + whole + "\": its item \"" + text + "\"";
}

}  // namespace

TValueError::TValueError(const std::string& text, const std::string& message)
    : std::string(text), mMessage(message) {}

TValueError TValueError::unset(const std::string& text, const std::string& label, bool integer) {
  return TValueError(text, label + " is not set; it takes " + kind(integer));
}

TValueError TValueError::unreadable(const std::string& text, const std::string& label,
                                    const std::string& whole, bool integer) {
  return TValueError(text, subject(text, label, whole) + " does not read as " + kind(integer));
}

std::string TValueError::ignored(const std::string& text, const std::string& label,
                                 const std::string& whole, const std::string& used,
                                 const std::string& rest) {
  return subject(text, label, whole) + " reads as " + used + "; the \"" + rest +
         "\" after the number is ignored";
}

std::string TValueError::listGiven(const std::string& label, const std::string& whole,
                                   const std::string& used) {
  return label + " takes one value, but \"" + whole + "\" is a list; its last item \"" + used +
         "\" is used";
}

TValueError TValueError::cell(const std::string& text, const std::string& label,
                              const std::string& file, const std::string& place, bool encrypted) {
  if (encrypted)
    return TValueError(std::string(), label + ": the cell in " + place +
                                          " of the encrypted table " + file +
                                          " does not read as a number");
  return TValueError(text, label + ": the cell \"" + text + "\" in " + place + " of the table " +
                               file + " does not read as a number");
}

std::string TValueError::cellPlace(std::size_t row, std::size_t column,
                                   const std::string& header) {
  std::string place = "data row " + std::to_string(row) + ", column " + std::to_string(column);
  if (!header.empty()) place += " (\"" + header + "\")";
  return place;
}

std::string TValueError::shortest(double value) {
  char buffer[64];
  const std::to_chars_result r = std::to_chars(buffer, buffer + sizeof buffer, value);
  return r.ec == std::errc() ? std::string(buffer, r.ptr) : std::string("?");
}

std::string TValueError::shortest(int value) { return std::to_string(value); }

std::string TValueError::cellIgnored(const std::string& text, const std::string& label,
                                     const std::string& table, const std::string& file,
                                     const std::string& place, const std::string& used,
                                     const std::string& rest, bool encrypted) {
  const std::string lead = label.empty() ? "The cell" : label + ": the cell";
  const std::string others = ", here and in every other cell of the table";
  if (encrypted)
    return lead + " in " + place + " of the encrypted " + table + " " + file +
           " has text after its number, which is ignored" + others;
  return lead + " \"" + text + "\" in " + place + " of the " + table + " " + file + " reads as " +
         used + "; the \"" + rest + "\" after the number is ignored" + others;
}

}  // namespace KRV
