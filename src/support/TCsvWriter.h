#ifndef KRV_TCSVWRITER_H
#define KRV_TCSVWRITER_H

#include <atomic>

#include "TWfmWriter.h"

namespace KRV {

// Writes a waveform as delimited text: a header "X-Axis" plus the signal names, then one line
// per point, numbers as printf's %g writes them.
class TCsvWriter : public TWfmWriter<double*> {
public:
  TCsvWriter();
  ~TCsvWriter() override;
  const StrList& getExtVec() const override;
  bool writeData(const TWfmReader<double*>* wfm, const std::string& path) const override;

  // The delimiter of every later write in the process.
  static void setDelim(char delim);
  static void initStatic();
  static StrList sExtVec;
  static std::atomic<char> sDlmCh;
};

}  // namespace KRV

#endif
