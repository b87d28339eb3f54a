// Legendre designs: all-pole filters whose squared magnitude is 1 / (1 + L_n(w^2)), the steepest
// cutoff for a monotonic pass band; low pass, high pass, band pass and band stop.
#ifndef DSP_LEGENDRE_H
#define DSP_LEGENDRE_H

#include "PoleFilter.h"
#include "RootFinder.h"
#include "SmoothedFilter.h"

namespace Dsp {

namespace Legendre {

// Builds L_n, the polynomial in x = w^2 that rises monotonically from L_n(0) = 0 to
// L_n(1) = 1. The result array belongs to the owner (PolynomialFinder below).
class PolynomialFinderBase {
 public:
  // Coefficients of L_n into w()[0..n], entry i multiplying x^i.
  void solve(int n);

  // Coefficients of the Legendre polynomial P_m into p[0..m].
  void legendre(double* p, int m);

  double* w() { return m_w; }
  int maxOrder() const { return m_maxN; }

 protected:
  int m_maxN;
  double* m_w;  // 2 maxN + 1: the result
};

template <int maxN>
class PolynomialFinder : public PolynomialFinderBase {
 public:
  PolynomialFinder() {
    m_maxN = maxN;
    m_w = m_ws;
  }

 private:
  double m_ws[2 * maxN + 1];
};

// The polynomial finder and the root finder the prototype uses; built afresh for every setup.
struct WorkspaceBase {
  WorkspaceBase(PolynomialFinderBase* polynomialFinder, RootFinderBase* rootFinder)
      : m_polynomialFinder(polynomialFinder), m_rootFinder(rootFinder) {}

  PolynomialFinderBase* m_polynomialFinder;
  RootFinderBase* m_rootFinder;

 private:
  WorkspaceBase(WorkspaceBase const&) = delete;
  WorkspaceBase& operator=(WorkspaceBase const&) = delete;
};

template <int MaxOrder>
struct Workspace : WorkspaceBase {
  Workspace() : WorkspaceBase(&m_poly, &m_roots) {}

 private:
  PolynomialFinder<MaxOrder> m_poly;
  RootFinder<MaxOrder * 2> m_roots;
};

// All poles, every zero at infinity; half power at 1 rad/s.
class AnalogLowPass : public LayoutBase {
 public:
  AnalogLowPass();

  // Throws std::logic_error "laguerre failed" when the roots cannot be found; the layout is then
  // empty and nothing is remembered.
  void design(const int numPoles, WorkspaceBase* w);

 private:
  int m_numPoles;  // of the last completed design; -1 before the first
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

//------------------------------------------------------------------------------

namespace Design {

template <class FilterClass>
using TypeI = PoleDesignAdapter<FilterClass, 3>;
template <class FilterClass>
using TypeII = PoleDesignAdapter<FilterClass, 4>;

template <int MaxOrder>
struct LowPass : TypeI<Legendre::LowPass<MaxOrder> > {
  static Kind getKind() { return Kind::LowPass; }
  static const char* getName() { return "Legendre Low Pass"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCutoffFrequencyParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct HighPass : TypeI<Legendre::HighPass<MaxOrder> > {
  static Kind getKind() { return Kind::HighPass; }
  static const char* getName() { return "Legendre High Pass"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCutoffFrequencyParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct BandPass : TypeII<Legendre::BandPass<MaxOrder> > {
  static Kind getKind() { return Kind::BandPass; }
  static const char* getName() { return "Legendre Band Pass"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCenterFrequencyParam,
                                            ParamInfo::defaultBandwidthHzParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct BandStop : TypeII<Legendre::BandStop<MaxOrder> > {
  static Kind getKind() { return Kind::BandStop; }
  static const char* getName() { return "Legendre Band Stop"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam, orderParamInfo,
                                            ParamInfo::defaultCenterFrequencyParam,
                                            ParamInfo::defaultBandwidthHzParam};
    return paramInfoFromList(index, list);
  }
};

}  // namespace Design

}  // namespace Legendre

}  // namespace Dsp

// The family's designs as (family, design, class) for the catalogue in Dsp.h.
#define DSP_LEGENDRE_DESIGNS(X)                            \
  X(Legendre, LowPass, Legendre::Design::LowPass<50>)     \
  X(Legendre, HighPass, Legendre::Design::HighPass<50>)   \
  X(Legendre, BandPass, Legendre::Design::BandPass<50>)   \
  X(Legendre, BandStop, Legendre::Design::BandStop<50>)

DSP_LEGENDRE_DESIGNS(DSP_DECLARE_DESIGN)

#endif
