// What an AMI_Init gave, as the parameter-string tests read it: the warning and error lines of
// its msg, and the taps a unit-sample column shows.
#ifndef KRV_TESTS_INITRESULTS_H
#define KRV_TESTS_INITRESULTS_H

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace initresults {

// The warning, error and fatal lines of msg, in order.
inline std::vector<std::string> complaints(const std::string& msg) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < msg.size()) {
    size_t end = msg.find('\n', start);
    if (end == std::string::npos) end = msg.size();
    const std::string line = msg.substr(start, end - start);
    if (!line.empty() && (line[0] == 'W' || line[0] == 'E' || line[0] == 'F')) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The taps a column shows one bit (spb samples) apart from the unit sample at `at`, trailing
// zeros dropped; every other sample must be zero.
inline std::vector<double> tapsOf(const std::vector<double>& column, size_t at, size_t spb) {
  std::vector<double> taps;
  for (size_t i = 0; i < column.size(); ++i) {
    if (i >= at && (i - at) % spb == 0) {
      taps.push_back(column[i]);
    } else {
      EXPECT_EQ(column[i], 0.0) << i;
    }
  }
  while (!taps.empty() && taps.back() == 0.0) taps.pop_back();
  return taps;
}

}  // namespace initresults

#endif
