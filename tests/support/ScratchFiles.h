// Scratch folders and whole-file reads and writes for the file tests.
#ifndef KRV_TESTS_SCRATCHFILES_H
#define KRV_TESTS_SCRATCHFILES_H

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace scratch {

// A new folder under the test's temporary folder, its name starting with stem.
inline std::string freshFolder(const std::string& stem) {
  std::string templ = ::testing::TempDir() + stem + "_XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  EXPECT_NE(::mkdtemp(buf.data()), nullptr);
  return buf.data();
}

inline std::string readAll(const std::string& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path.c_str());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path.c_str(), std::ios::binary) << text;
}

}  // namespace scratch

#endif
