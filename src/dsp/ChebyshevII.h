// Chebyshev type II designs: equiripple stop band below the given attenuation, low pass, high
// pass, band pass, band stop and the three shelves with an equiripple shelf.
#ifndef DSP_CHEBYSHEVII_H
#define DSP_CHEBYSHEVII_H

#include "ChebyshevI.h"
#include "PoleFilter.h"
#include "SmoothedFilter.h"

namespace Dsp {

namespace ChebyshevII {

namespace Refusal {
// checkStopBand returns this string for a zero, negative or non-finite attenuation.
inline constexpr char stopBand[] = "filter stop-band attenuation is not a positive number";
}  // namespace Refusal

// Gain 1 at DC, down by the stop-band attenuation at 1 rad/s and at most that above it, with its
// zeros on the imaginary axis.
class AnalogLowPass : public LayoutBase {
 public:
  // The constructor leaves the layout empty and the cache unset, with a DC normalisation of gain
  // 1.
  AnalogLowPass();

  // design builds numPoles poles and zeros for the given attenuation. An order outside
  // 0..getMaxPoles() empties the layout. Repeating the last parameters returns without any work.
  void design(const int numPoles, double stopBandDb);

 private:
  int m_numPoles;  // of the last design; -1 before the first
  // This is the attenuation of the last design, compared exactly against the next call to decide
  // whether to redesign.
  double m_stopBandDb;
};

// The Chebyshev type I shelf with the stop-band attenuation in the place of the ripple.
class AnalogLowShelf : public LayoutBase {
 public:
  // Unlike the low pass, the constructor normalises at pi rather than at DC.
  AnalogLowShelf();

  // Any change in order, gain or attenuation triggers a fresh shelf design. The same out-of-range
  // order rule as the low pass applies.
  void design(int numPoles, double gainDb, double stopBandDb);

 private:
  int m_numPoles;  // of the last design; -1 before the first
  double m_stopBandDb;
  // The gain is kept so that a change of gain alone is not mistaken for a cache hit.
  double m_gainDb;
};

//------------------------------------------------------------------------------

struct LowPassBase : PoleFilterBase<AnalogLowPass> {
  // setup returns null on success, or the first refusal from the order, frequency and attenuation
  // checks. The cutoff is in the same unit as the sample rate.
  const char* setup(int order, double sampleRate, double cutoffFrequency, double stopBandDb);
};

struct HighPassBase : PoleFilterBase<AnalogLowPass> {
  // This is the same prototype as the low pass; only the digital transform differs.
  const char* setup(int order, double sampleRate, double cutoffFrequency, double stopBandDb);
};

struct BandPassBase : PoleFilterBase<AnalogLowPass> {
  // The centre and the width are both in the sample rate's unit; checkBand refuses them before the
  // stop band is checked.
  const char* setup(int order, double sampleRate, double centerFrequency, double widthFrequency,
                    double stopBandDb);
};

struct BandStopBase : PoleFilterBase<AnalogLowPass> {
  // This shares the low-pass prototype; the band stop transform places its stop band around the
  // centre.
  const char* setup(int order, double sampleRate, double centerFrequency, double widthFrequency,
                    double stopBandDb);
};

struct LowShelfBase : PoleFilterBase<AnalogLowShelf> {
  // The gain is in dB. Any gain that leaves the linear gain at exactly 1 is refused.
  const char* setup(int order, double sampleRate, double cutoffFrequency, double gainDb,
                    double stopBandDb);
};

struct HighShelfBase : PoleFilterBase<AnalogLowShelf> {
  // This is the same shelf prototype as the low shelf, mapped with the high-pass transform, so the
  // shelf lies above the cutoff.
  const char* setup(int order, double sampleRate, double cutoffFrequency, double gainDb,
                    double stopBandDb);
};

struct BandShelfBase : PoleFilterBase<AnalogLowShelf> {
  // After the band transform, setup also moves the normalisation point to the spectrum end farther
  // from the centre.
  const char* setup(int order, double sampleRate, double centerFrequency, double widthFrequency,
                    double gainDb, double stopBandDb);
};

//------------------------------------------------------------------------------

template <int MaxOrder>
struct LowPass : PoleFilter<LowPassBase, MaxOrder> {};

// The order is limited to MaxOrder poles.
template <int MaxOrder>
struct HighPass : PoleFilter<HighPassBase, MaxOrder> {};

// The third argument is twice MaxOrder, because a band transform yields two digital poles for each
// analog pole.
template <int MaxOrder>
struct BandPass : PoleFilter<BandPassBase, MaxOrder, MaxOrder * 2> {};

// The band stop is sized like the band pass, for the same reason.
template <int MaxOrder>
struct BandStop : PoleFilter<BandStopBase, MaxOrder, MaxOrder * 2> {};

// One digital pole is produced per prototype pole, so no doubling is needed here.
template <int MaxOrder>
struct LowShelf : PoleFilter<LowShelfBase, MaxOrder> {};

template <int MaxOrder>
struct HighShelf : PoleFilter<HighShelfBase, MaxOrder> {};

// The band shelf goes through the band pass transform and is sized like the band pass.
template <int MaxOrder>
struct BandShelf : PoleFilter<BandShelfBase, MaxOrder, MaxOrder * 2> {};

//------------------------------------------------------------------------------

namespace Design {

// Parameter adapters: setup (order, p[0], p[2] ...) with 4, 5, 5 and 6 parameters.
template <class FilterClass>
using TypeI = PoleDesignAdapter<FilterClass, 4>;
// With the same count, TypeII and TypeIII name the same adapter type for a given filter class.
template <class FilterClass>
using TypeII = PoleDesignAdapter<FilterClass, 5>;
template <class FilterClass>
using TypeIII = PoleDesignAdapter<FilterClass, 5>;
// The band shelf is the only design with six parameters: gain and attenuation on top of the band.
template <class FilterClass>
using TypeIV = PoleDesignAdapter<FilterClass, 6>;

// Each design pairs an adapter with the static descriptors the catalogue reads: kind, name and
// parameter list.
template <int MaxOrder>
struct LowPass : TypeI<ChebyshevII::LowPass<MaxOrder> > {
  static Kind getKind() { return Kind::LowPass; }
  static const char* getName() { return "Chebyshev II Low Pass"; }
  static ParamInfo getParamInfo(int index) {
    // The list order sets the parameter indices: sample rate, order, cutoff, then attenuation.
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCutoffFrequencyParam,
                                            ParamInfo::defaultStopDbParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct HighPass : TypeI<ChebyshevII::HighPass<MaxOrder> > {
  static Kind getKind() { return Kind::HighPass; }
  static const char* getName() { return "Chebyshev II High Pass"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCutoffFrequencyParam,
                                            ParamInfo::defaultStopDbParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct BandPass : TypeII<ChebyshevII::BandPass<MaxOrder> > {
  static Kind getKind() { return Kind::BandPass; }
  static const char* getName() { return "Chebyshev II Band Pass"; }
  static ParamInfo getParamInfo(int index) {
    // The band designs insert the centre and the bandwidth in Hz between the order and the
    // attenuation.
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, orderParamInfo, ParamInfo::defaultCenterFrequencyParam,
        ParamInfo::defaultBandwidthHzParam, ParamInfo::defaultStopDbParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct BandStop : TypeII<ChebyshevII::BandStop<MaxOrder> > {
  static Kind getKind() { return Kind::BandStop; }
  static const char* getName() { return "Chebyshev II Band Stop"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, orderParamInfo, ParamInfo::defaultCenterFrequencyParam,
        ParamInfo::defaultBandwidthHzParam, ParamInfo::defaultStopDbParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct LowShelf : TypeIII<ChebyshevII::LowShelf<MaxOrder> > {
  static Kind getKind() { return Kind::LowShelf; }
  static const char* getName() { return "Chebyshev II Low Shelf"; }
  static ParamInfo getParamInfo(int index) {
    // The shelves add the gain before the attenuation, so the attenuation is the last parameter.
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, orderParamInfo, ParamInfo::defaultCutoffFrequencyParam,
        ParamInfo::defaultGainParam, ParamInfo::defaultStopDbParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct HighShelf : TypeIII<ChebyshevII::HighShelf<MaxOrder> > {
  static Kind getKind() { return Kind::HighShelf; }
  static const char* getName() { return "Chebyshev II High Shelf"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, orderParamInfo, ParamInfo::defaultCutoffFrequencyParam,
        ParamInfo::defaultGainParam, ParamInfo::defaultStopDbParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct BandShelf : TypeIV<ChebyshevII::BandShelf<MaxOrder> > {
  static Kind getKind() { return Kind::BandShelf; }
  static const char* getName() { return "Chebyshev II Band Shelf"; }
  static ParamInfo getParamInfo(int index) {
    // The band shelf lists all six parameters, with the bandwidth ahead of the gain.
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, orderParamInfo, ParamInfo::defaultCenterFrequencyParam,
        ParamInfo::defaultBandwidthHzParam, ParamInfo::defaultGainParam,
        ParamInfo::defaultStopDbParam};
    return paramInfoFromList(index, list);
  }
};

}  // namespace Design

}  // namespace ChebyshevII

}  // namespace Dsp

// The family's designs as (family, design, class) for the catalogue in Dsp.h.
#define DSP_CHEBYSHEVII_DESIGNS(X)                              \
  X(ChebyshevII, LowPass, ChebyshevII::Design::LowPass<50>)     \
  X(ChebyshevII, HighPass, ChebyshevII::Design::HighPass<50>)   \
  X(ChebyshevII, BandPass, ChebyshevII::Design::BandPass<50>)   \
  X(ChebyshevII, BandStop, ChebyshevII::Design::BandStop<50>)   \
  X(ChebyshevII, LowShelf, ChebyshevII::Design::LowShelf<50>)   \
  X(ChebyshevII, HighShelf, ChebyshevII::Design::HighShelf<50>) \
  X(ChebyshevII, BandShelf, ChebyshevII::Design::BandShelf<50>)

// This declares the design objects for every entry of the list, to be instantiated by
// ChebyshevII.cpp.
DSP_CHEBYSHEVII_DESIGNS(DSP_DECLARE_DESIGN)

#endif
