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
