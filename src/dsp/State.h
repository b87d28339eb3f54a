// The four state forms of a second-order section (the delay words and the per-sample step of
// each) and the per-channel state array of a filter object.
#ifndef DSP_STATE_H
#define DSP_STATE_H

#include "Types.h"

namespace Dsp {

// Each form's step takes the input, the section (its stored coefficients m_a1, m_a2, m_b0,
// m_b1, m_b2) and the offset term ac, and keeps the evaluation order of its recurrence: the
// sums are not associative in floating point.

class DirectFormI {
 public:
  DirectFormI() { reset(); }

  void reset() {
    m_x1 = 0;
    m_x2 = 0;
    m_y1 = 0;
    m_y2 = 0;
  }

  template <class Section>
  double process1(const double in, const Section& s, const double ac) {
    double out = s.m_b0 * in + s.m_b1 * m_x1 + s.m_b2 * m_x2 - s.m_a1 * m_y1 -
                 s.m_a2 * m_y2 + ac;
    m_x2 = m_x1;
    m_y2 = m_y1;
    m_x1 = in;
    m_y1 = out;
    return out;
  }

  double m_x2;  // x[n-2]
  double m_y2;  // y[n-2]
  double m_x1;  // x[n-1]
  double m_y1;  // y[n-1]
};

class DirectFormII {
 public:
  DirectFormII() { reset(); }

  void reset() {
    m_v1 = 0;
    m_v2 = 0;
  }

  template <class Section>
  double process1(double in, const Section& s, double ac) {
    double w = in - s.m_a1 * m_v1 - s.m_a2 * m_v2 + ac;
    double out = s.m_b1 * m_v1 + s.m_b0 * w + s.m_b2 * m_v2;
    m_v2 = m_v1;
    m_v1 = w;
    return out;
  }

  double m_v1;  // w[n-1]
  double m_v2;  // w[n-2]
};

// Never adds the offset term: its recursion has no place for it.
class TransposedDirectFormI {
 public:
  TransposedDirectFormI() { reset(); }

  void reset() {
    m_v = 0;
    m_s1 = 0;
    m_s1_1 = 0;
    m_s2 = 0;
    m_s2_1 = 0;
    m_s3 = 0;
    m_s3_1 = 0;
    m_s4 = 0;
    m_s4_1 = 0;
  }

  template <class Section>
  double process1(const double in, const Section& s, const double /*ac*/) {
    double out;
    m_v = in + m_s1_1;
    out = s.m_b0 * m_v + m_s3_1;
    m_s1 = m_s2_1 - s.m_a1 * m_v;
    m_s2 = -s.m_a2 * m_v;
    m_s3 = s.m_b1 * m_v + m_s4_1;
    m_s4 = s.m_b2 * m_v;
    m_s4_1 = m_s4;
    m_s3_1 = m_s3;
    m_s2_1 = m_s2;
    m_s1_1 = m_s1;
    return out;
  }

  double m_v;
  double m_s1;
  double m_s1_1;
  double m_s2;
  double m_s2_1;
  double m_s3;
  double m_s3_1;
  double m_s4;
  double m_s4_1;
};

class TransposedDirectFormII {
 public:
  TransposedDirectFormII() { reset(); }

  void reset() {
    m_s1 = 0;
    m_s1_1 = 0;
    m_s2 = 0;
    m_s2_1 = 0;
  }

  template <class Section>
  double process1(const double in, const Section& s, const double ac) {
    double out = s.m_b0 * in + m_s1_1 + ac;
    m_s1 = s.m_b1 * in + m_s2_1 - s.m_a1 * out;
    m_s2 = s.m_b2 * in - s.m_a2 * out;
    m_s1_1 = m_s1;
    m_s2_1 = m_s2;
    return out;
  }

  double m_s1;
  double m_s1_1;
  double m_s2;
  double m_s2_1;
};

// How block samples enter and leave the double-precision arithmetic. SampleIO<float> and
// SampleIO<double> round only to the block's own type; FloatOnDouble filters a double block
// with the float arithmetic, each sample rounded to float on the way in and on the way out:
// what copying the block to a float buffer, filtering that and copying back gives.
template <typename SampleType>
struct SampleIO {
  typedef SampleType Sample;
  static double load(Sample v) { return static_cast<double>(v); }
  static Sample store(double y) { return static_cast<Sample>(y); }
};

struct FloatOnDouble {
  typedef double Sample;
  static double load(double v) { return static_cast<float>(v); }
  static double store(double y) { return static_cast<float>(y); }
};

// A block through N sections in a row, sample after sample, each section with its own state;
// the first takes the alternating offset when WithOffset (flipped before every sample), the
// others 0. Coefficients and states are copied into locals for the block, so that with N
// fixed the loop runs in registers instead of re-reading memory the block might alias. GCC
// would pack neighbouring state words into vector registers, which puts a shuffle into the
// recursion of every sample: that pass is off here.
#if defined(__GNUC__) && !defined(__clang__)
#define DSP_NO_SLP __attribute__((optimize("no-tree-slp-vectorize")))
#else
#define DSP_NO_SLP
#endif
template <int N, bool WithOffset, class IO, class Section, class StateType>
DSP_NO_SLP void runSections(const Section* sections, StateType* states, double& offset,
                            int numSamples, typename IO::Sample* dest) {
  struct Coefficients {
    double m_a1, m_a2, m_b0, m_b1, m_b2;
  } c[N];
  StateType s[N];
  for (int i = 0; i < N; ++i) {
    c[i] = {sections[i].m_a1, sections[i].m_a2, sections[i].m_b0, sections[i].m_b1,
            sections[i].m_b2};
    s[i] = states[i];
  }
  double ac = offset;
  for (int k = 0; k < numSamples; ++k) {
    if (WithOffset) ac = -ac;
    double v = IO::load(dest[k]);
    v = s[0].process1(v, c[0], WithOffset ? ac : 0.0);
    // Unrolled whatever the form's size (N is at most 8 here), or the states would stay in
    // memory.
#pragma GCC unroll 8
    for (int i = 1; i < N; ++i) v = s[i].process1(v, c[i], 0.0);
    dest[k] = IO::store(v);
  }
  for (int i = 0; i < N; ++i) states[i] = s[i];
  if (WithOffset) offset = ac;
}
#undef DSP_NO_SLP

// One state per channel.
template <int Channels, class StateType>
class ChannelsState {
 public:
  ChannelsState() {}

  int getNumChannels() const { return Channels; }

  void reset() {
    for (int i = 0; i < Channels; ++i) m_state[i].reset();
  }

  StateType& operator[](int index) {
    assert(index >= 0 && index < Channels);
    return m_state[index];
  }

  const StateType& operator[](int index) const {
    assert(index >= 0 && index < Channels);
    return m_state[index];
  }

 private:
  StateType m_state[Channels];
};

}  // namespace Dsp

#endif
