// Chebyshev type I designs: pass-band ripple, low pass, high pass, band pass, band stop and the
// three shelves with an equiripple shelf.
#ifndef DSP_CHEBYSHEVI_H
#define DSP_CHEBYSHEVI_H

#include "PoleFilter.h"
#include "SmoothedFilter.h"

namespace Dsp {

namespace ChebyshevI {

// Refusals of this family (and of the Chebyshev type II shelves, which share the shelf).
namespace Refusal {
inline constexpr char ripple[] = "filter ripple is not a positive number";
// A gain of 0 dB (or one too small to move 10^(gain/20) off 1) puts every pole and zero at
// infinity.
inline constexpr char shelfGain[] = "shelf gain is 0 dB";
}  // namespace Refusal

// True when the ripple (the type II stop band) is at or above the gain's magnitude: the shelf
// then takes the ripple as |gain| and its level no longer follows the gain (a cut falls short of
// it, a boost goes far beyond it).
inline bool shelfIsLimited(double gainDb, double rippleDb) {
  return std::fabs(gainDb) <= rippleDb;
}

// Equiripple pass band of r dB up to 1 rad/s, every zero at infinity.
class AnalogLowPass : public LayoutBase {
 public:
  AnalogLowPass();

  void design(const int numPoles, double rippleDb);

 private:
  int m_numPoles;  // of the last design; -1 before the first
  double m_rippleDb;
};

// Unit gain at infinite frequency; the shelf below 1 rad/s ripples between the gain and the gain
// r dB nearer to unity.
class AnalogLowShelf : public LayoutBase {
 public:
  AnalogLowShelf();

  void design(int numPoles, double gainDb, double rippleDb);

 private:
  int m_numPoles;  // of the last design; -1 before the first
  double m_rippleDb;
  double m_gainDb;
};

// The shelf prototype, shared with the Chebyshev type II shelves (which pass their stop-band
// attenuation as the ripple). Callers have checked that the ripple is a positive number and the
// gain not 0 dB.
void designShelf(LayoutBase& proto, int numPoles, double gainDb, double rippleDb);

//------------------------------------------------------------------------------

struct LowPassBase : PoleFilterBase<AnalogLowPass> {
  const char* setup(int order, double sampleRate, double cutoffFrequency, double rippleDb);
};

struct HighPassBase : PoleFilterBase<AnalogLowPass> {
  const char* setup(int order, double sampleRate, double cutoffFrequency, double rippleDb);
};

struct BandPassBase : PoleFilterBase<AnalogLowPass> {
  const char* setup(int order, double sampleRate, double centerFrequency, double widthFrequency,
                    double rippleDb);
};

struct BandStopBase : PoleFilterBase<AnalogLowPass> {
  const char* setup(int order, double sampleRate, double centerFrequency, double widthFrequency,
                    double rippleDb);
};

struct LowShelfBase : PoleFilterBase<AnalogLowShelf> {
  const char* setup(int order, double sampleRate, double cutoffFrequency, double gainDb,
                    double rippleDb);
};

struct HighShelfBase : PoleFilterBase<AnalogLowShelf> {
  const char* setup(int order, double sampleRate, double cutoffFrequency, double gainDb,
                    double rippleDb);
};

struct BandShelfBase : PoleFilterBase<AnalogLowShelf> {
  const char* setup(int order, double sampleRate, double centerFrequency, double widthFrequency,
                    double gainDb, double rippleDb);
};

//------------------------------------------------------------------------------

template <int MaxOrder>
struct LowPass : PoleFilter<LowPassBase, MaxOrder> {};

template <int MaxOrder>
struct HighPass : PoleFilter<HighPassBase, MaxOrder> {};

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

// Parameter adapters: setup (order, p[0], p[2] ...) with 4, 5, 5 and 6 parameters.
template <class FilterClass>
using TypeI = PoleDesignAdapter<FilterClass, 4>;
template <class FilterClass>
using TypeII = PoleDesignAdapter<FilterClass, 5>;
template <class FilterClass>
using TypeIII = PoleDesignAdapter<FilterClass, 5>;
template <class FilterClass>
using TypeIV = PoleDesignAdapter<FilterClass, 6>;

template <int MaxOrder>
struct LowPass : TypeI<ChebyshevI::LowPass<MaxOrder> > {
  static Kind getKind() { return Kind::LowPass; }
  static const char* getName() { return "Chebyshev I Low Pass"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCutoffFrequencyParam,
                                            ParamInfo::defaultRippleDbParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct HighPass : TypeI<ChebyshevI::HighPass<MaxOrder> > {
  static Kind getKind() { return Kind::HighPass; }
  static const char* getName() { return "Chebyshev I High Pass"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCutoffFrequencyParam,
                                            ParamInfo::defaultRippleDbParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct BandPass : TypeII<ChebyshevI::BandPass<MaxOrder> > {
  static Kind getKind() { return Kind::BandPass; }
  static const char* getName() { return "Chebyshev I Band Pass"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, orderParamInfo, ParamInfo::defaultCenterFrequencyParam,
        ParamInfo::defaultBandwidthHzParam, ParamInfo::defaultRippleDbParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct BandStop : TypeII<ChebyshevI::BandStop<MaxOrder> > {
  static Kind getKind() { return Kind::BandStop; }
  static const char* getName() { return "Chebyshev I Band Stop"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, orderParamInfo, ParamInfo::defaultCenterFrequencyParam,
        ParamInfo::defaultBandwidthHzParam, ParamInfo::defaultRippleDbParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct LowShelf : TypeIII<ChebyshevI::LowShelf<MaxOrder> > {
  static Kind getKind() { return Kind::LowShelf; }
  static const char* getName() { return "Chebyshev I Low Shelf"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, orderParamInfo, ParamInfo::defaultCutoffFrequencyParam,
        ParamInfo::defaultGainParam, ParamInfo::defaultRippleDbParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct HighShelf : TypeIII<ChebyshevI::HighShelf<MaxOrder> > {
  static Kind getKind() { return Kind::HighShelf; }
  static const char* getName() { return "Chebyshev I High Shelf"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, orderParamInfo, ParamInfo::defaultCutoffFrequencyParam,
        ParamInfo::defaultGainParam, ParamInfo::defaultRippleDbParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct BandShelf : TypeIV<ChebyshevI::BandShelf<MaxOrder> > {
  static Kind getKind() { return Kind::BandShelf; }
  static const char* getName() { return "Chebyshev I Band Shelf"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, orderParamInfo, ParamInfo::defaultCenterFrequencyParam,
        ParamInfo::defaultBandwidthHzParam, ParamInfo::defaultGainParam,
        ParamInfo::defaultRippleDbParam};
    return paramInfoFromList(index, list);
  }
};

}  // namespace Design

}  // namespace ChebyshevI

}  // namespace Dsp

// The family's designs as (family, design, class) for the catalogue in Dsp.h.
#define DSP_CHEBYSHEVI_DESIGNS(X)                              \
  X(ChebyshevI, LowPass, ChebyshevI::Design::LowPass<50>)     \
  X(ChebyshevI, HighPass, ChebyshevI::Design::HighPass<50>)   \
  X(ChebyshevI, BandPass, ChebyshevI::Design::BandPass<50>)   \
  X(ChebyshevI, BandStop, ChebyshevI::Design::BandStop<50>)   \
  X(ChebyshevI, LowShelf, ChebyshevI::Design::LowShelf<50>)   \
  X(ChebyshevI, HighShelf, ChebyshevI::Design::HighShelf<50>) \
  X(ChebyshevI, BandShelf, ChebyshevI::Design::BandShelf<50>)

DSP_CHEBYSHEVI_DESIGNS(DSP_DECLARE_DESIGN)

#endif
