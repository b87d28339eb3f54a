// A pole/zero layout: the pairs of an analog prototype or of a digital design, with the
// frequency and gain at which the finished filter is normalised.
#ifndef DSP_LAYOUT_H
#define DSP_LAYOUT_H

#include "Types.h"

namespace Dsp {

// The pair storage belongs to the containing pole filter. Adds that do not fit the capacity,
// or that follow a single pole, are dropped: nothing is written past the storage.
class LayoutBase {
 public:
  LayoutBase() : m_numPoles(0), m_maxPoles(0), m_pair(nullptr), m_normalW(0), m_normalGain(1) {}

  LayoutBase(int maxPoles, PoleZeroPair* pairs)
      : m_numPoles(0), m_maxPoles(maxPoles), m_pair(pairs), m_normalW(0), m_normalGain(1) {}

  LayoutBase(LayoutBase const&) = delete;
  LayoutBase& operator=(LayoutBase const&) = delete;

  void setStorage(int maxPoles, PoleZeroPair* pairs) {
    m_numPoles = 0;
    m_maxPoles = maxPoles;
    m_pair = pairs;
  }

  void reset() { m_numPoles = 0; }

  int getNumPoles() const { return m_numPoles; }

  int getMaxPoles() const { return m_maxPoles; }

  void add(const complex_t& pole, const complex_t& zero) {
    assert(!(m_numPoles & 1));  // single comes last
    assert(!Dsp::is_nan(pole));
    assert(pole.imag() == 0 && zero.imag() == 0);
    if ((m_numPoles & 1) || m_numPoles + 1 > m_maxPoles) return;
    m_pair[m_numPoles / 2] = PoleZeroPair(pole, zero);
    ++m_numPoles;
  }

  void addPoleZeroConjugatePairs(const complex_t pole, const complex_t zero) {
    assert(!(m_numPoles & 1));  // single comes last
    assert(!Dsp::is_nan(pole));
    if ((m_numPoles & 1) || m_numPoles + 2 > m_maxPoles) return;
    m_pair[m_numPoles / 2] = PoleZeroPair(pole, zero, std::conj(pole), std::conj(zero));
    m_numPoles += 2;
  }

  void add(const ComplexPair& poles, const ComplexPair& zeros) {
    assert(!(m_numPoles & 1));  // single comes last
    assert(poles.isMatchedPair());
    assert(zeros.isMatchedPair());
    if ((m_numPoles & 1) || m_numPoles + 2 > m_maxPoles) return;
    m_pair[m_numPoles / 2] = PoleZeroPair(poles.first, zeros.first, poles.second, zeros.second);
    m_numPoles += 2;
  }

  const PoleZeroPair& getPair(int pairIndex) const {
    assert(pairIndex >= 0 && pairIndex < (m_numPoles + 1) / 2);
    return m_pair[pairIndex];
  }

  const PoleZeroPair& operator[](int pairIndex) const { return getPair(pairIndex); }

  double getNormalW() const { return m_normalW; }

  double getNormalGain() const { return m_normalGain; }

  void setNormal(double w, double g) {
    m_normalW = w;
    m_normalGain = g;
  }

 protected:
  int m_numPoles;
  int m_maxPoles;
  PoleZeroPair* m_pair;
  double m_normalW;
  double m_normalGain;
};

}  // namespace Dsp

#endif
