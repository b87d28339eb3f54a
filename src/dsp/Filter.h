// The filter interface, its parameter block and parameter descriptors, and the filter objects
// that wrap one design in one state form.
#ifndef DSP_FILTER_H
#define DSP_FILTER_H

#include <cstddef>
#include <string>
#include <vector>

#include "Cascade.h"
#include "State.h"
#include "Types.h"

namespace Dsp {

// Eight parameter values; slot 0 is the sample rate, the rest mean what the design says.
struct Params {
  Params() {
    clear();
  }

  void clear() {
    for (int i = 0; i < maxParameters; ++i) value[i] = 0;
  }

  double& operator[](int index) {
    assert(index >= 0 && index < maxParameters);
    return value[index];
  }

  const double& operator[](int index) const {
    assert(index >= 0 && index < maxParameters);
    return value[index];
  }

  static const int maxParameters = 8;
  double value[maxParameters];
};

// Describes one parameter: identity, names, range, default and the conversions between the
// native value, a control value of 0 to 1 and a display text.
class ParamInfo {
 public:
  typedef double (ParamInfo::*toControlValue_t)(double) const;
  typedef double (ParamInfo::*toNativeValue_t)(double) const;
  typedef std::string (ParamInfo::*toString_t)(double) const;

  // Never yields a descriptor: a design asked for a parameter it does not have ends here.
  ParamInfo();

  ParamInfo(int id, const char* szName, const char* szLabel, double arg1, double arg2,
            double defaultNativeValue, toControlValue_t toControlValue_proc,
            toNativeValue_t toNativeValue_proc, toString_t toString_proc);

  int getId() const { return m_id; }
  const char* getName() const { return m_szName; }
  const char* getLabel() const { return m_szLabel; }
  double getMin() const { return m_arg1; }
  double getMax() const { return m_arg2; }
  double getDefaultValue() const { return m_defaultNativeValue; }

  double toControlValue(double nativeValue) const { return (this->*m_toControlValue)(nativeValue); }
  double toNativeValue(double controlValue) const { return (this->*m_toNativeValue)(controlValue); }
  std::string toString(double nativeValue) const { return (this->*m_toString)(nativeValue); }

  double clamp(double nativeValue) const;

  double Int_toControlValue(double nativeValue) const;
  double Int_toNativeValue(double controlValue) const;
  double Real_toControlValue(double nativeValue) const;
  double Real_toNativeValue(double controlValue) const;
  double Log_toControlValue(double nativeValue) const;
  double Log_toNativeValue(double controlValue) const;
  double Pow2_toControlValue(double nativeValue) const;
  double Pow2_toNativeValue(double controlValue) const;

  std::string Int_toString(double nativeValue) const;
  std::string Hz_toString(double nativeValue) const;
  std::string Real_toString(double nativeValue) const;
  std::string Db_toString(double nativeValue) const;

  static ParamInfo defaultSampleRateParam();
  static ParamInfo defaultCutoffFrequencyParam();
  static ParamInfo defaultCenterFrequencyParam();
  static ParamInfo defaultQParam();
  static ParamInfo defaultBandwidthParam();
  static ParamInfo defaultBandwidthHzParam();
  static ParamInfo defaultGainParam();
  static ParamInfo defaultSlopeParam();
  static ParamInfo defaultRippleDbParam();
  static ParamInfo defaultStopDbParam();
  static ParamInfo defaultRolloffParam();
  static ParamInfo defaultPoleRhoParam();
  static ParamInfo defaultPoleThetaParam();
  static ParamInfo defaultZeroRhoParam();
  static ParamInfo defaultZeroThetaParam();
  static ParamInfo defaultPoleRealParam();
  static ParamInfo defaultZeroRealParam();

 private:
  int m_id;
  const char* m_szName;
  const char* m_szLabel;
  double m_arg1;
  double m_arg2;
  double m_defaultNativeValue;
  toControlValue_t m_toControlValue;
  toNativeValue_t m_toNativeValue;
  toString_t m_toString;
};

// The descriptor list of a design as factories by index; any other index gets the default
// descriptor, whose construction throws.
typedef ParamInfo (*ParamInfoFactory)();

ParamInfo paramInfoFromList(int index, const ParamInfoFactory* list, std::size_t count);
template <std::size_t N>
ParamInfo paramInfoFromList(int index, const ParamInfoFactory (&list)[N]) {
  return paramInfoFromList(index, list, N);
}

// The abstract filter. Besides the parameters it remembers whether the design in use follows
// them: getSetupError() is null when the last parameters were accepted and otherwise says why
// they were refused (or that none were given yet). A filter that is not set up leaves every
// block untouched, so a caller can report the text and fail its own setup.
class Filter {
 public:
  virtual ~Filter();

  virtual Kind getKind() const = 0;
  virtual std::string getName() const = 0;
  virtual int getNumParams() const = 0;
  virtual ParamInfo getParamInfo(int index) const = 0;
  virtual std::vector<PoleZeroPair> getPoleZeros() const = 0;
  virtual complex_t response(double normalizedFrequency) const = 0;
  virtual int getNumChannels() = 0;
  virtual void reset() = 0;
  virtual void process(int numSamples, float* const* arrayOfChannels) = 0;
  virtual void process(int numSamples, double* const* arrayOfChannels) = 0;
  virtual void doSetParams(const Params& parameters) = 0;
  // Double blocks with the arithmetic of the float variant: each sample is rounded to single
  // precision on the way in and on the way out, as if the block were copied into a float
  // buffer, filtered and copied back, but without the buffer.
  virtual void processAsFloat(int numSamples, double* const* arrayOfChannels) = 0;

  Params getDefaultParams() const;

  const Params& getParams() const { return m_params; }

  // Outside the design's parameters: 0, nothing read past the block.
  double getParam(int paramIndex) const {
    if (paramIndex < 0 || paramIndex >= getNumParams() || paramIndex >= Params::maxParameters)
      return 0;
    return m_params[paramIndex];
  }

  // Outside the design's parameters: ignored.
  void setParam(int paramIndex, double nativeValue) {
    if (paramIndex < 0 || paramIndex >= getNumParams() || paramIndex >= Params::maxParameters)
      return;
    m_params[paramIndex] = nativeValue;
    doSetParams(m_params);
  }

  int findParamId(int paramId);

  // An identifier the design does not have is ignored.
  void setParamById(int paramId, double nativeValue);

  void setParams(const Params& parameters) {
    m_params = parameters;
    doSetParams(parameters);
  }

  void copyParamsFrom(Dsp::Filter const* other);

  const char* getSetupError() const { return m_setupError; }
  bool isSetUp() const { return m_setupError == nullptr; }

 protected:
  Params m_params;
  const char* m_setupError = Refusal::notSet;
};

// Answers everything about one design. DesignClass provides getKind, getName, getNumParams,
// getParamInfo (index), setParams (Params) returning null or a refusal text, response,
// getPoleZeros and a member template State<StateType> naming its processing state.
template <class DesignClass>
class FilterDesignBase : public Filter {
 public:
  Kind getKind() const override { return m_design.getKind(); }
  std::string getName() const override { return m_design.getName(); }
  int getNumParams() const override { return m_design.getNumParams(); }
  ParamInfo getParamInfo(int index) const override { return m_design.getParamInfo(index); }
  std::vector<PoleZeroPair> getPoleZeros() const override { return m_design.getPoleZeros(); }
  complex_t response(double normalizedFrequency) const override {
    return m_design.response(normalizedFrequency);
  }

  void doSetParams(const Params& parameters) override;

 protected:
  // A design that throws leaves the filter refused.
  void applyParams(const Params& parameters) {
    m_setupError = Refusal::failed;
    m_setupError = m_design.setParams(parameters);
  }

  DesignClass m_design;
};

template <class DesignClass>
void FilterDesignBase<DesignClass>::doSetParams(const Params& parameters) {
  applyParams(parameters);
}

// A design with the processing state of one state form for each channel.
template <class DesignClass, int Channels, class StateType>
class FilterDesign : public FilterDesignBase<DesignClass> {
 public:
  typedef typename DesignClass::template State<StateType> DesignState;

  FilterDesign() {}
  FilterDesign(FilterDesign const&) = delete;
  FilterDesign& operator=(FilterDesign const&) = delete;
  ~FilterDesign() override;

  int getNumChannels() override { return Channels; }
  void reset() override;
  void process(int numSamples, float* const* arrayOfChannels) override;
  void process(int numSamples, double* const* arrayOfChannels) override;
  void processAsFloat(int numSamples, double* const* arrayOfChannels) override;

 protected:
  template <class IO>
  void processPlain(int numSamples, typename IO::Sample* const* arrayOfChannels);

  ChannelsState<Channels, DesignState> m_state;
};

template <class DesignClass, int Channels, class StateType>
FilterDesign<DesignClass, Channels, StateType>::~FilterDesign() {}

template <class DesignClass, int Channels, class StateType>
void FilterDesign<DesignClass, Channels, StateType>::reset() {
  m_state.reset();
}

template <class DesignClass, int Channels, class StateType>
void FilterDesign<DesignClass, Channels, StateType>::process(int numSamples,
                                                             float* const* arrayOfChannels) {
  processPlain<SampleIO<float> >(numSamples, arrayOfChannels);
}

template <class DesignClass, int Channels, class StateType>
void FilterDesign<DesignClass, Channels, StateType>::process(int numSamples,
                                                             double* const* arrayOfChannels) {
  processPlain<SampleIO<double> >(numSamples, arrayOfChannels);
}

template <class DesignClass, int Channels, class StateType>
void FilterDesign<DesignClass, Channels, StateType>::processAsFloat(
    int numSamples, double* const* arrayOfChannels) {
  processPlain<FloatOnDouble>(numSamples, arrayOfChannels);
}

template <class DesignClass, int Channels, class StateType>
template <class IO>
void FilterDesign<DesignClass, Channels, StateType>::processPlain(
    int numSamples, typename IO::Sample* const* arrayOfChannels) {
  if (numSamples <= 0 || !arrayOfChannels || this->m_setupError) return;
  for (int i = 0; i < Channels; ++i)
    if (arrayOfChannels[i])
      processDesignBlock<IO>(this->m_design, m_state[i], numSamples, arrayOfChannels[i]);
}

}  // namespace Dsp

#endif
