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

  // Significant digits of this writer's numbers: 0, the default, writes them as %g does (six);
  // 17 writes every double so that it reads back as the same number.
  void setDigits(int digits) { mDigits = digits; }

  // The delimiter of every later write in the process.
  static void setDelim(char delim);
  static void initStatic();
  static StrList sExtVec;
  static std::atomic<char> sDlmCh;

private:
  int mDigits = 0;
};

}  // namespace KRV

#endif
