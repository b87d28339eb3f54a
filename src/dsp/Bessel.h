// Bessel designs: poles from the reverse Bessel polynomial (normalised for unit delay, not for
// -3 dB at the cutoff); low pass, high pass, band pass, band stop and a low shelf.
#ifndef DSP_BESSEL_H
#define DSP_BESSEL_H

#include "PoleFilter.h"
#include "RootFinder.h"
#include "SmoothedFilter.h"

namespace Dsp {

namespace Bessel {

// The root finder the prototypes fill and solve; built afresh for every setup.
struct WorkspaceBase {
  WorkspaceBase(RootFinderBase* rootFinderBase) : m_rootFinder(rootFinderBase) {}

  RootFinderBase* m_rootFinder;

 private:
  WorkspaceBase(WorkspaceBase const&) = delete;
  WorkspaceBase& operator=(WorkspaceBase const&) = delete;
};

template <int MaxOrder>
struct Workspace : WorkspaceBase {
  Workspace() : WorkspaceBase(&m_roots) {}

 private:
  RootFinder<MaxOrder> m_roots;
};

// All poles, every zero at infinity; group delay 1 s at DC.
class AnalogLowPass : public LayoutBase {
 public:
  AnalogLowPass();

  // Throws std::logic_error "laguerre failed" when the roots cannot be found; the layout is then
  // empty and nothing is remembered.
  void design(const int numPoles, WorkspaceBase* w);

 private:
  int m_numPoles;  // of the last completed design; -1 before the first
};

// Z(s) / P(s) with Z = P + (10^(gain/20) - 1) P(0): the gain at DC, unit gain at infinity.
class AnalogLowShelf : public LayoutBase {
 public:
  AnalogLowShelf();

  void design(int numPoles, double gainDb, WorkspaceBase* w);

 private:
  int m_numPoles;  // of the last completed design; -1 before the first
  double m_gainDb;
};

//------------------------------------------------------------------------------

struct LowPassBase : PoleFilterBase<AnalogLowPass> {
  const char* setup(int order, double sampleRate, double cutoffFrequency, WorkspaceBase* w);
};

struct HighPassBase : PoleFilterBase<AnalogLowPass> {
  const char* setup(int order, double sampleRate, double cutoffFrequency, WorkspaceBase* w);
};

struct BandPassBase : PoleFilterBase<AnalogLowPass> {
  const char* setup(int order, double sampleRate, double centerFrequency, double widthFrequency,
                    WorkspaceBase* w);
};

struct BandStopBase : PoleFilterBase<AnalogLowPass> {
  const char* setup(int order, double sampleRate, double centerFrequency, double widthFrequency,
                    WorkspaceBase* w);
};

struct LowShelfBase : PoleFilterBase<AnalogLowShelf> {
  const char* setup(int order, double sampleRate, double cutoffFrequency, double gainDb,
                    WorkspaceBase* w);
};

//------------------------------------------------------------------------------

template <int MaxOrder>
struct LowPass : PoleFilter<LowPassBase, MaxOrder> {
  const char* setup(int order, double sampleRate, double cutoffFrequency) {
    Workspace<MaxOrder> w;
    return LowPassBase::setup(order, sampleRate, cutoffFrequency, &w);
  }
};

template <int MaxOrder>
struct HighPass : PoleFilter<HighPassBase, MaxOrder> {
  const char* setup(int order, double sampleRate, double cutoffFrequency) {
    Workspace<MaxOrder> w;
    return HighPassBase::setup(order, sampleRate, cutoffFrequency, &w);
  }
};

template <int MaxOrder>
struct BandPass : PoleFilter<BandPassBase, MaxOrder, MaxOrder * 2> {
  const char* setup(int order, double sampleRate, double centerFrequency, double widthFrequency) {
    Workspace<MaxOrder> w;
    return BandPassBase::setup(order, sampleRate, centerFrequency, widthFrequency, &w);
  }
};

template <int MaxOrder>
struct BandStop : PoleFilter<BandStopBase, MaxOrder, MaxOrder * 2> {
  const char* setup(int order, double sampleRate, double centerFrequency, double widthFrequency) {
    Workspace<MaxOrder> w;
    return BandStopBase::setup(order, sampleRate, centerFrequency, widthFrequency, &w);
  }
};

// The low shelf has the storage of the band designs (100 digital poles, 50 stages).
template <int MaxOrder>
struct LowShelf : PoleFilter<LowShelfBase, MaxOrder, MaxOrder * 2> {
  const char* setup(int order, double sampleRate, double cutoffFrequency, double gainDb) {
    Workspace<MaxOrder> w;
    return LowShelfBase::setup(order, sampleRate, cutoffFrequency, gainDb, &w);
  }
};

//------------------------------------------------------------------------------

namespace Design {

template <class FilterClass>
using TypeI = PoleDesignAdapter<FilterClass, 3>;
template <class FilterClass>
using TypeII = PoleDesignAdapter<FilterClass, 4>;
template <class FilterClass>
using TypeIII = PoleDesignAdapter<FilterClass, 4>;

template <int MaxOrder>
struct LowPass : TypeI<Bessel::LowPass<MaxOrder> > {
  static Kind getKind() { return Kind::LowPass; }
  static const char* getName() { return "Bessel Low Pass"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCutoffFrequencyParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct HighPass : TypeI<Bessel::HighPass<MaxOrder> > {
  static Kind getKind() { return Kind::HighPass; }
  static const char* getName() { return "Bessel High Pass"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCutoffFrequencyParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct BandPass : TypeII<Bessel::BandPass<MaxOrder> > {
  static Kind getKind() { return Kind::BandPass; }
  static const char* getName() { return "Bessel Band Pass"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCenterFrequencyParam,
                                            ParamInfo::defaultBandwidthHzParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct BandStop : TypeII<Bessel::BandStop<MaxOrder> > {
  static Kind getKind() { return Kind::BandStop; }
  static const char* getName() { return "Bessel Band Stop"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCenterFrequencyParam,
                                            ParamInfo::defaultBandwidthHzParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct LowShelf : TypeIII<Bessel::LowShelf<MaxOrder> > {
  static Kind getKind() { return Kind::LowShelf; }
  static const char* getName() { return "Bessel Low Shelf"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCutoffFrequencyParam,
                                            ParamInfo::defaultGainParam};
    return paramInfoFromList(index, list);
  }
};

}  // namespace Design

}  // namespace Bessel

}  // namespace Dsp

// The family's designs as (family, design, class) for the catalogue in Dsp.h.
#define DSP_BESSEL_DESIGNS(X)                          \
  X(Bessel, LowPass, Bessel::Design::LowPass<50>)     \
  X(Bessel, HighPass, Bessel::Design::HighPass<50>)   \
  X(Bessel, BandPass, Bessel::Design::BandPass<50>)   \
  X(Bessel, BandStop, Bessel::Design::BandStop<50>)   \
  X(Bessel, LowShelf, Bessel::Design::LowShelf<50>)

DSP_BESSEL_DESIGNS(DSP_DECLARE_DESIGN)

#endif
