// Creates the filter objects of the designs under test by a short name (the names of the
// reference data) and a state form.
#ifndef DSPFAMILIES_DESIGNS_H
#define DSPFAMILIES_DESIGNS_H

#include <memory>
#include <string>
#include <vector>

#include "Dsp.h"

namespace dspfamilies {

enum Form { DF1 = 0, DF2 = 1, TDF1 = 2, TDF2 = 3 };

// Null for an unknown name.
std::unique_ptr<Dsp::Filter> makeFilter(const std::string& name, int form = DF2,
                                        bool smoothed = false);

// Every name makeFilter knows.
std::vector<std::string> designNames();

inline Dsp::Params params(std::initializer_list<double> values) {
  Dsp::Params p;
  int i = 0;
  for (double v : values) p[i++] = v;
  return p;
}

}  // namespace dspfamilies

#endif
