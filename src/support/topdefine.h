#ifndef KRV_TOPDEFINE_H
#define KRV_TOPDEFINE_H

#include <locale>
#include <sstream>
#include <stdexcept>
#include <string>

namespace KRV {

// A value as text in the stream's default format (printf "%g", 6 significant digits for
// doubles), independent of the global locale.
template <typename T>
std::string stringify(T value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  if (!out) throw std::runtime_error("Error stringifing...");
  return out.str();
}

}  // namespace KRV

#endif
