// Reads the reference cases that ref/make_refs.py writes with scipy.
#ifndef DSP_TEST_REFDATA_H
#define DSP_TEST_REFDATA_H

#include <complex>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct RefCase {
  std::string kind;
  int order = 0;
  double fs = 0, f1 = 0, f2 = 0;
  std::vector<double> freq;
  std::vector<std::complex<double> > resp, poles, zeros;
  std::vector<double> impulse;
};

// "case" starts a fresh case and reads its kind, order, rate and two frequencies. resp, pole and
// zero lines append one value each, and imp reads every number on its line. Only "end" stores the
// case, so a case without it is dropped and unknown tags are ignored.
inline std::vector<RefCase> loadRefCases(const std::string& path) {
  std::vector<RefCase> cases;
  std::ifstream in(path);
  std::string line;
  RefCase c;
  while (std::getline(in, line)) {
    std::istringstream is(line);
    std::string tag;
    is >> tag;
    double a = 0, b = 0, f = 0;
    if (tag == "case") {
      c = RefCase();
      is >> c.kind >> c.order >> c.fs >> c.f1 >> c.f2;
    } else if (tag == "resp") {
      is >> f >> a >> b;
      c.freq.push_back(f);
      c.resp.emplace_back(a, b);
    } else if (tag == "pole") {
      is >> a >> b;
      c.poles.emplace_back(a, b);
    } else if (tag == "zero") {
      is >> a >> b;
      c.zeros.emplace_back(a, b);
    } else if (tag == "imp") {
      while (is >> a) c.impulse.push_back(a);
    } else if (tag == "end") {
      cases.push_back(c);
    }
  }
  return cases;
}

#endif
