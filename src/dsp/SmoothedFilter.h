// Filter objects that glide their parameters to new values over a transition, redesigning at
// every sample of the glide; and the macros that declare and instantiate the filter objects of
// a design (4 state forms, plain and smoothed).
#ifndef DSP_SMOOTHEDFILTER_H
#define DSP_SMOOTHEDFILTER_H

#include <algorithm>
#include <exception>

#include "Filter.h"

namespace Dsp {

template <class DesignClass, int Channels, class StateType>
class SmoothedFilterDesign : public FilterDesign<DesignClass, Channels, StateType> {
 public:
  typedef FilterDesign<DesignClass, Channels, StateType> filter_type_t;

  explicit SmoothedFilterDesign(int transitionSamples = 1024)
      : m_transitionSamples(transitionSamples), m_remainingSamples(-1) {}

  ~SmoothedFilterDesign() override;

  void process(int numSamples, float* const* arrayOfChannels) override;
  void process(int numSamples, double* const* arrayOfChannels) override;
  void processAsFloat(int numSamples, double* const* arrayOfChannels) override;
  void doSetParams(const Params& parameters) override;

  int getRemainingSamples() const { return m_remainingSamples; }
  const Params& getTransitionParams() const { return m_transitionParams; }

 protected:
  template <class IO>
  void processBlock(int numSamples, typename IO::Sample* const* destChannelArray);

  Params m_transitionParams;
  DesignClass m_transitionFilter;
  int m_transitionSamples;
  int m_remainingSamples;  // -1 until the first parameters
};

template <class DesignClass, int Channels, class StateType>
SmoothedFilterDesign<DesignClass, Channels, StateType>::~SmoothedFilterDesign() {}

template <class DesignClass, int Channels, class StateType>
void SmoothedFilterDesign<DesignClass, Channels, StateType>::process(
    int numSamples, float* const* arrayOfChannels) {
  processBlock<SampleIO<float> >(numSamples, arrayOfChannels);
}

template <class DesignClass, int Channels, class StateType>
void SmoothedFilterDesign<DesignClass, Channels, StateType>::process(
    int numSamples, double* const* arrayOfChannels) {
  processBlock<SampleIO<double> >(numSamples, arrayOfChannels);
}

template <class DesignClass, int Channels, class StateType>
void SmoothedFilterDesign<DesignClass, Channels, StateType>::processAsFloat(
    int numSamples, double* const* arrayOfChannels) {
  processBlock<FloatOnDouble>(numSamples, arrayOfChannels);
}

// Refused parameters start no glide and leave the transition where it stands; the object then
// processes nothing until parameters are accepted again.
template <class DesignClass, int Channels, class StateType>
void SmoothedFilterDesign<DesignClass, Channels, StateType>::doSetParams(
    const Params& parameters) {
  this->applyParams(parameters);
  if (this->m_setupError) return;

  if (m_remainingSamples < 0) {
    m_remainingSamples = 0;
    m_transitionParams = parameters;
  } else {
    m_remainingSamples = std::max(m_transitionSamples, 0);
  }
}

template <class DesignClass, int Channels, class StateType>
template <class IO>
void SmoothedFilterDesign<DesignClass, Channels, StateType>::processBlock(
    int numSamples, typename IO::Sample* const* destChannelArray) {
  if (numSamples <= 0 || !destChannelArray || this->m_setupError) return;
  for (int i = 0; i < Channels; ++i)
    if (!destChannelArray[i]) return;

  // Before the first parameters (never the case once set up) this is the steady state.
  const int numTransitionSamples =
      m_remainingSamples > 0 ? std::min(numSamples, m_remainingSamples) : 0;

  if (numTransitionSamples > 0) {
    const int numParams = this->m_design.getNumParams();
    const double t = 1. / m_remainingSamples;
    double dp[Params::maxParameters];
    for (int i = 0; i < numParams; ++i)
      dp[i] = (this->getParams()[i] - m_transitionParams[i]) * t;

    for (int n = 0; n < numTransitionSamples; ++n) {
      for (int i = numParams; --i >= 0;) m_transitionParams[i] += dp[i];

      // A step the design refuses (or fails on) runs through the target design instead.
      bool transitionOk;
      try {
        transitionOk = m_transitionFilter.setParams(m_transitionParams) == nullptr;
      } catch (const std::exception&) {
        transitionOk = false;
      }
      const DesignClass& design = transitionOk ? m_transitionFilter : this->m_design;

      for (int i = 0; i < Channels; ++i)
        processDesignBlock<IO>(design, this->m_state[i], 1, destChannelArray[i] + n);
    }

    m_remainingSamples -= numTransitionSamples;
    if (m_remainingSamples == 0) m_transitionParams = this->getParams();
  }

  const int remainingSamples = numSamples - numTransitionSamples;
  if (remainingSamples > 0) {
    for (int i = 0; i < Channels; ++i)
      processDesignBlock<IO>(this->m_design, this->m_state[i], remainingSamples,
                         destChannelArray[i] + numTransitionSamples);
  }
}

}  // namespace Dsp

// The filter objects of one design: its base, and plain and smoothed for each of the four
// state forms, with one channel. Families use them through their design-list macro (see
// PoleFilter.h): DECLARE in the family header, at global scope, so that users of the header
// do not instantiate; INSTANTIATE once, in the family's source file, at global scope.
#define DSP_DESIGN_OBJECTS_(kw, D)                                                 \
  kw class Dsp::FilterDesignBase<Dsp::D>;                                          \
  kw class Dsp::FilterDesign<Dsp::D, 1, Dsp::DirectFormI>;                         \
  kw class Dsp::FilterDesign<Dsp::D, 1, Dsp::DirectFormII>;                        \
  kw class Dsp::FilterDesign<Dsp::D, 1, Dsp::TransposedDirectFormI>;               \
  kw class Dsp::FilterDesign<Dsp::D, 1, Dsp::TransposedDirectFormII>;              \
  kw class Dsp::SmoothedFilterDesign<Dsp::D, 1, Dsp::DirectFormI>;                 \
  kw class Dsp::SmoothedFilterDesign<Dsp::D, 1, Dsp::DirectFormII>;                \
  kw class Dsp::SmoothedFilterDesign<Dsp::D, 1, Dsp::TransposedDirectFormI>;       \
  kw class Dsp::SmoothedFilterDesign<Dsp::D, 1, Dsp::TransposedDirectFormII>;

#define DSP_DECLARE_DESIGN(family, tag, D) DSP_DESIGN_OBJECTS_(extern template, D)
#define DSP_INSTANTIATE_DESIGN(family, tag, D) DSP_DESIGN_OBJECTS_(template, D)

#endif
