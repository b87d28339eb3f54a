#ifndef KRV_TWFMWRITER_H
#define KRV_TWFMWRITER_H

#include <string>
#include <vector>

#include "TWfmReader.h"

namespace KRV {

template <typename T>
class TWfmWriter;

// Writes any waveform of the reader family to a file.
template <>
class TWfmWriter<double*> {
public:
  typedef std::vector<std::string> StrList;

  virtual ~TWfmWriter();
  virtual const StrList& getExtVec() const = 0;
  // False when the waveform is null or the file cannot be written. A file is written under a
  // new name beside the path and moved over it once complete: a link planted at the path is
  // replaced, never followed.
  virtual bool writeData(const TWfmReader<double*>* wfm, const std::string& path) const = 0;
  // Why the last writeData failed, as the system says it ("Permission denied").
  const std::string& lastError() const { return mError; }

  // Nothing registers writers; emptied at close. One list per thread, as the readers'.
  static TThreadList<TWfmWriter> sWrtVect;

protected:
  // Whether the waveform can be written: false, with mError, when there is none, or when it
  // lacks the x array or a y array for its points (with a line "<kind> file <path>: ...").
  bool hasArrays(const TWfmReader<double*>* wfm, const char* kind, const std::string& path) const;

  mutable std::string mError;
};

template <>
std::vector<TWfmWriter<double*>*>*& TThreadList<TWfmWriter<double*> >::slot();

}  // namespace KRV

#endif
