// Butterworth designs: low pass, high pass, band pass, band stop and the three shelves.
#ifndef DSP_BUTTERWORTH_H
#define DSP_BUTTERWORTH_H

#include "PoleFilter.h"
#include "SmoothedFilter.h"

namespace Dsp {

namespace Butterworth {

// All poles on the unit circle, every zero at infinity.
class AnalogLowPass : public LayoutBase {
 public:
  // Leaves the layout empty with m_numPoles at -1, normalised to unit gain at DC.
  AnalogLowPass();

  // Lays out numPoles poles. An order outside 0 to getMaxPoles empties the layout, and a repeat of
  // the last order leaves the layout untouched.
  void design(const int numPoles);

 private:
  int m_numPoles;  // of the last design; -1 before the first
};

// Gain G dB at DC and 1 at infinite frequency: zeros at radius g, poles at 1 / g.
class AnalogLowShelf : public LayoutBase {
 public:
  AnalogLowShelf();

  // Works like AnalogLowPass::design, but the cache holds only when both the order and the gain
  // repeat exactly.
  void design(int numPoles, double gainDb);

 private:
  int m_numPoles;  // of the last design; -1 before the first
  // Gain of the last design, compared with == to decide whether to rebuild.
  double m_gainDb;
};

//------------------------------------------------------------------------------

struct LowPassBase : PoleFilterBase<AnalogLowPass> {
  // Returns the first refusal from the order and frequency checks; otherwise returns the result of
  // buildCascade on the transformed layout.
  const char* setup(int order, double sampleRate, double cutoffFrequency);
};

// Shares the low-pass prototype with LowPassBase; only the transform applied in setup differs.
struct HighPassBase : PoleFilterBase<AnalogLowPass> {
  const char* setup(int order, double sampleRate, double cutoffFrequency);
};

// The width is in the same units as the centre frequency, and both are divided by the sample rate.
struct BandPassBase : PoleFilterBase<AnalogLowPass> {
  const char* setup(int order, double sampleRate, double centerFrequency, double widthFrequency);
};

struct BandStopBase : PoleFilterBase<AnalogLowPass> {
  const char* setup(int order, double sampleRate, double centerFrequency, double widthFrequency);
};

// The gain comes last and is checked after the order and the cutoff.
struct LowShelfBase : PoleFilterBase<AnalogLowShelf> {
  const char* setup(int order, double sampleRate, double cutoffFrequency, double gainDb);
};

// Uses the same prototype as LowShelfBase, but setup maps it with the high-pass transform instead.
struct HighShelfBase : PoleFilterBase<AnalogLowShelf> {
  const char* setup(int order, double sampleRate, double cutoffFrequency, double gainDb);
};

// Needs both the band check and the gain check to pass before it designs anything.
struct BandShelfBase : PoleFilterBase<AnalogLowShelf> {
  const char* setup(int order, double sampleRate, double centerFrequency, double widthFrequency,
                    double gainDb);
};

//------------------------------------------------------------------------------

template <int MaxOrder>
struct LowPass : PoleFilter<LowPassBase, MaxOrder> {};

template <int MaxOrder>
struct HighPass : PoleFilter<HighPassBase, MaxOrder> {};

// The band variants also pass MaxOrder * 2, since a band transform yields two digital poles for
// each analog pole.
template <int MaxOrder>
struct BandPass : PoleFilter<BandPassBase, MaxOrder, MaxOrder * 2> {};

template <int MaxOrder>
struct BandStop : PoleFilter<BandStopBase, MaxOrder, MaxOrder * 2> {};

template <int MaxOrder>
struct LowShelf : PoleFilter<LowShelfBase, MaxOrder> {};

template <int MaxOrder>
struct HighShelf : PoleFilter<HighShelfBase, MaxOrder> {};

template <int MaxOrder>
struct BandShelf : PoleFilter<BandShelfBase, MaxOrder, MaxOrder * 2> {};

//------------------------------------------------------------------------------

namespace Design {

// Parameter adapters: setup (order, p[0], p[2] ...) with 3, 4, 4 and 5 parameters.
template <class FilterClass>
using TypeI = PoleDesignAdapter<FilterClass, 3>;
template <class FilterClass>
using TypeII = PoleDesignAdapter<FilterClass, 4>;
// Has the same arity as TypeII; the separate name tells the shelf parameter list (cutoff, gain)
// apart from the band list (centre, width).
template <class FilterClass>
using TypeIII = PoleDesignAdapter<FilterClass, 4>;
// Takes five values, sample rate, order, centre, width and gain, matching BandShelfBase::setup.
template <class FilterClass>
using TypeIV = PoleDesignAdapter<FilterClass, 5>;

// Each design class pairs a parameter adapter with static metadata; getKind and getName identify
// the design in the catalogue.
template <int MaxOrder>
struct LowPass : TypeI<Butterworth::LowPass<MaxOrder> > {
  static Kind getKind() { return Kind::LowPass; }
  static const char* getName() { return "Butterworth Low Pass"; }
  static ParamInfo getParamInfo(int index) {
    // A function-local static, built once on the first call and shared by every instance of this
    // design.
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCutoffFrequencyParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct HighPass : TypeI<Butterworth::HighPass<MaxOrder> > {
  static Kind getKind() { return Kind::HighPass; }
  static const char* getName() { return "Butterworth High Pass"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCutoffFrequencyParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct BandPass : TypeII<Butterworth::BandPass<MaxOrder> > {
  static Kind getKind() { return Kind::BandPass; }
  static const char* getName() { return "Butterworth Band Pass"; }
  static ParamInfo getParamInfo(int index) {
    // Four entries, matching the four values that TypeII takes.
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCenterFrequencyParam,
                                            ParamInfo::defaultBandwidthHzParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct BandStop : TypeII<Butterworth::BandStop<MaxOrder> > {
  static Kind getKind() { return Kind::BandStop; }
  static const char* getName() { return "Butterworth Band Stop"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCenterFrequencyParam,
                                            ParamInfo::defaultBandwidthHzParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct LowShelf : TypeIII<Butterworth::LowShelf<MaxOrder> > {
  static Kind getKind() { return Kind::LowShelf; }
  static const char* getName() { return "Butterworth Low Shelf"; }
  static ParamInfo getParamInfo(int index) {
    // The gain comes after the cutoff, as in the trailing gainDb of LowShelfBase::setup.
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCutoffFrequencyParam,
                                            ParamInfo::defaultGainParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct HighShelf : TypeIII<Butterworth::HighShelf<MaxOrder> > {
  static Kind getKind() { return Kind::HighShelf; }
  static const char* getName() { return "Butterworth High Shelf"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCutoffFrequencyParam,
                                            ParamInfo::defaultGainParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct BandShelf : TypeIV<Butterworth::BandShelf<MaxOrder> > {
  static Kind getKind() { return Kind::BandShelf; }
  static const char* getName() { return "Butterworth Band Shelf"; }
  static ParamInfo getParamInfo(int index) {
    // Five entries; this is the only list that holds both a bandwidth and a gain.
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, orderParamInfo, ParamInfo::defaultCenterFrequencyParam,
        ParamInfo::defaultBandwidthHzParam, ParamInfo::defaultGainParam};
    return paramInfoFromList(index, list);
  }
};

}  // namespace Design

}  // namespace Butterworth

}  // namespace Dsp

// The family's designs as (family, design, class) for the catalogue in Dsp.h.
#define DSP_BUTTERWORTH_DESIGNS(X)                        \
  X(Butterworth, LowPass, Butterworth::Design::LowPass<50>)     \
  X(Butterworth, HighPass, Butterworth::Design::HighPass<50>)   \
  X(Butterworth, BandPass, Butterworth::Design::BandPass<50>)   \
  X(Butterworth, BandStop, Butterworth::Design::BandStop<50>)   \
  X(Butterworth, LowShelf, Butterworth::Design::LowShelf<50>)   \
  X(Butterworth, HighShelf, Butterworth::Design::HighShelf<50>) \
  X(Butterworth, BandShelf, Butterworth::Design::BandShelf<50>)

// Declares each of the seven designs, each at a maximum order of 50; the band variants pass 100 as
// their extra argument.
DSP_BUTTERWORTH_DESIGNS(DSP_DECLARE_DESIGN)

#endif
