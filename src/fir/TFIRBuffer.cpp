/*
 * Provides TFIRBuffer's storage: aligned blocks of doubles from FFTW's allocator in an FFTW build,
 * else from aligned operator new (kAlign doubles, 64 bytes); assign replaces the block only when
 * the length changes and always zeroes it.
 */
#include "TFIRBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(KRV_FIR_FFTW)
#include <fftw3.h>
#endif

namespace KRV {

namespace {

#if defined(KRV_FIR_FFTW)
// FFTW's own allocator in a build on FFTW: the alignment its plans are made for.
double* allocate(size_t n) {
  double* p = static_cast<double*>(fftw_malloc(n * sizeof(double)));
  if (!p) throw std::bad_alloc();
  return p;
}

void release(double* p) { fftw_free(p); }
#else
double* allocate(size_t n) {
  return static_cast<double*>(
      ::operator new(n * sizeof(double), std::align_val_t(TFIRBuffer::kAlign * sizeof(double))));
}

void release(double* p) {
  if (p) ::operator delete(p, std::align_val_t(TFIRBuffer::kAlign * sizeof(double)));
}
#endif

}  // namespace

TFIRBuffer::~TFIRBuffer() { release(mData); }

void TFIRBuffer::assign(size_t n) {
  if (n != mSize || !mData) {
    release(mData);
    // Cleared before allocating, so a throwing allocation leaves an empty buffer rather than a
    // freed pointer.
    mData = nullptr;
    mSize = 0;
    // At least one double, so even n == 0 gives non-null data.
    mData = allocate(std::max<size_t>(n, 1));
    mSize = n;
  }
  zero();
}

void TFIRBuffer::zero() {
  if (mData) std::memset(mData, 0, std::max<size_t>(mSize, 1) * sizeof(double));
}

}  // namespace KRV
