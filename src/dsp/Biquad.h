// Second-order sections: coefficients, pole/zero form, response and the block loop that runs a
// single-section design in one of the four state forms.
#ifndef DSP_BIQUAD_H
#define DSP_BIQUAD_H

#include <vector>

#include "State.h"
#include "Types.h"

namespace Dsp {

struct BiquadPoleState;

// Six coefficients: a0 as given, the other five divided by a0. A new section is the identity,
// so that nothing undefined is ever read from one that no setup has reached.
class BiquadBase {
 public:
  // A state form's words followed by the alternating denormal offset.
  template <class StateType>
  struct State : StateType {
    typedef StateType Form;

    State() : m_offset(1e-8) {}

    void reset() { StateType::reset(); }

    double m_offset;
  };

  std::vector<PoleZeroPair> getPoleZeros() const;

  complex_t response(double normalizedFrequency) const;

  // The coefficients before the division by a0.
  double getA0() const { return m_a0; }
  double getA1() const { return m_a1 * m_a0; }
  double getA2() const { return m_a2 * m_a0; }
  double getB0() const { return m_b0 * m_a0; }
  double getB1() const { return m_b1 * m_a0; }
  double getB2() const { return m_b2 * m_a0; }

  // Filters numSamples samples of dest in place; the state carries over to the next block.
  template <class StateType, typename Sample>
  void process(int numSamples, Sample* dest, StateType& state) const {
    processBlock<SampleIO<Sample> >(numSamples, dest, state);
  }

  // The same, with the samples entering and leaving as IO says.
  template <class IO, class StateType>
  void processBlock(int numSamples, typename IO::Sample* dest, StateType& state) const {
    if (!dest || numSamples <= 0) return;
    typedef typename StateType::Form Form;
    runSections<1, true, IO>(this, static_cast<Form*>(&state), state.m_offset, numSamples, dest);
  }

  void setCoefficients(double a0, double a1, double a2, double b0, double b1, double b2);

  // Like setCoefficients, but leaves the section as it was and returns Refusal::coefficients
  // when a stored value would not be finite (a0 of 0 included).
  const char* setCoefficientsChecked(double a0, double a1, double a2, double b0, double b1,
                                     double b2);

  void setOnePole(complex_t pole, complex_t zero);

  void setTwoPole(complex_t pole1, complex_t zero1, complex_t pole2, complex_t zero2);

  void setPoleZeroPair(const PoleZeroPair& pair) {
    if (pair.isSinglePole())
      setOnePole(pair.poles.first, pair.zeros.first);
    else
      setTwoPole(pair.poles.first, pair.zeros.first, pair.poles.second, pair.zeros.second);
  }

  void setPoleZeroForm(const BiquadPoleState& bps);

  void setIdentity();

  void applyScale(double scale);

  bool hasFiniteCoefficients() const;

  // Stored as the state forms read them.
  double m_a0 = 1;
  double m_a1 = 0;
  double m_a2 = 0;
  double m_b1 = 0;
  double m_b2 = 0;
  double m_b0 = 1;
};

// The poles, zeros and gain of one section.
struct BiquadPoleState : PoleZeroPair {
  BiquadPoleState() {}

  explicit BiquadPoleState(const BiquadBase& s);

  double gain = 1;
};

class Biquad : public BiquadBase {
 public:
  Biquad() {}

  explicit Biquad(const BiquadPoleState& bps) { setPoleZeroForm(bps); }
};

// A single-section design's block: the section's own loop.
template <class IO, class StateType>
void processDesignBlock(BiquadBase const& section, BiquadBase::State<StateType>& state,
                        int numSamples, typename IO::Sample* dest) {
  section.processBlock<IO>(numSamples, dest, state);
}

}  // namespace Dsp

#endif
