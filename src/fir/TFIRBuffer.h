#ifndef KRV_TFIRBUFFER_H
#define KRV_TFIRBUFFER_H

#include <cstddef>

namespace KRV {

// Zeroed memory of a fixed length for the block FIR's transforms and spectra, aligned to kAlign
// doubles: equally aligned arrays make every instance run the same code, so the results do not
// depend on where the memory happens to lie. Not copyable.
class TFIRBuffer {
public:
  static const size_t kAlign = 8;  // doubles: 64 bytes

  // n rounded up to a whole multiple of kAlign: arrays of such lengths laid end to end in one
  // buffer are all aligned.
  static size_t padded(size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

  TFIRBuffer() : mData(nullptr), mSize(0) {}
  explicit TFIRBuffer(size_t n) : mData(nullptr), mSize(0) { assign(n); }
  ~TFIRBuffer();
  TFIRBuffer(const TFIRBuffer&) = delete;
  TFIRBuffer& operator=(const TFIRBuffer&) = delete;
  // n zeros (the memory is replaced only when the length changes).
  void assign(size_t n);
  void zero();
  double* data() { return mData; }
  const double* data() const { return mData; }
  size_t size() const { return mSize; }
  double& operator[](size_t i) { return mData[i]; }
  double operator[](size_t i) const { return mData[i]; }

private:
  double* mData;
  size_t mSize;
};

}  // namespace KRV

#endif
