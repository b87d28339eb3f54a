#ifndef KRV_TRAWWRITER_H
#define KRV_TRAWWRITER_H

#include "TWfmWriter.h"

namespace KRV {

// Writes a waveform as a SPICE raw file: a text header, then every point's x and y values as
// native 8-byte doubles.
class TRawWriter : public TWfmWriter<double*> {
public:
  TRawWriter();
  ~TRawWriter() override;
  const StrList& getExtVec() const override;
  bool writeData(const TWfmReader<double*>* wfm, const std::string& path) const override;

  // The value's 8 bytes in native order, stored in the buffer, which is returned.
  static unsigned char* getBytes(unsigned char* buffer, double value);
  static void initStatic();
  static StrList sExtVec;

  double mBaudRate;  // written when above 0
};

}  // namespace KRV

#endif
