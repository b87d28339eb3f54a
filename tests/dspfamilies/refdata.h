// Reads the reference data made by ref/make_reference.py.
#ifndef DSPFAMILIES_REFDATA_H
#define DSPFAMILIES_REFDATA_H

#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Dsp.h"

namespace dspfamilies {

// Holds one case block from responses.txt. Only the first numParams slots of params are filled,
// and freqs and values are parallel, one entry per row.
struct ResponseCase {
  std::string name;
  bool magnitudeOnly = false;
  Dsp::Params params;
  int numParams = 0;
  std::vector<double> freqs;
  std::vector<std::complex<double> > values;
};

struct ImpulseCase {
  std::string name;
  Dsp::Params params;
  int numParams = 0;
  std::vector<double> samples;
};

// DSPFAMILIES_REF_DIR must be defined as a string literal when this header is compiled.
inline std::string refPath(const char* file) {
  return std::string(DSPFAMILIES_REF_DIR) + "/" + file;
}

// If the file cannot be opened, the loop never runs and the result is empty.
inline std::vector<ResponseCase> readResponses() {
  std::vector<ResponseCase> cases;
  std::ifstream in(refPath("responses.txt"));
  std::string line;
  while (std::getline(in, line)) {
    // Only lines beginning with "case " start a case, and any other line between blocks is
    // skipped.
    if (line.compare(0, 5, "case ") != 0) continue;
    std::istringstream head(line.substr(5));
    ResponseCase c;
    std::string mode;
    int points = 0;
    head >> c.name >> mode >> c.numParams;
    c.magnitudeOnly = mode == "mag";
    for (int i = 0; i < c.numParams; ++i) head >> c.params[i];
    head >> points;
    // The loop stops early at end of file, which leaves fewer rows than the header announced.
    for (int i = 0; i < points && std::getline(in, line); ++i) {
      std::istringstream row(line);
      double f, re, im;
      row >> f >> re >> im;
      c.freqs.push_back(f);
      c.values.emplace_back(re, im);
    }
    cases.push_back(c);
  }
  return cases;
}

inline std::vector<ImpulseCase> readImpulses() {
  std::vector<ImpulseCase> cases;
  std::ifstream in(refPath("impulses.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, 5, "case ") != 0) continue;
    std::istringstream head(line.substr(5));
    ImpulseCase c;
    int count = 0;
    head >> c.name >> c.numParams;
    for (int i = 0; i < c.numParams; ++i) head >> c.params[i];
    head >> count;
    // A header such as "case x 2 48000 4 3" sets params to {48000, 4} and then reads three sample
    // lines. std::stod throws if one of those lines is not a number.
    for (int i = 0; i < count && std::getline(in, line); ++i) c.samples.push_back(std::stod(line));
    cases.push_back(c);
  }
  return cases;
}

}  // namespace dspfamilies

#endif
