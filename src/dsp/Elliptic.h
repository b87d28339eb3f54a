// Elliptic designs: equiripple pass band and stop band; low pass, high pass, band pass and band
// stop.
#ifndef DSP_ELLIPTIC_H
#define DSP_ELLIPTIC_H

#include "PoleFilter.h"
#include "SmoothedFilter.h"

namespace Dsp {

namespace Elliptic {

namespace Refusal {
inline constexpr char ripple[] = "filter ripple is not a positive number";
// Below the range the selectivity comes so near 1 that the design divides by zero and, further
// down, its elliptic series never ends; above it the stop band lies out of reach of the
// factorisation.
inline constexpr char rolloff[] = "elliptic transition width outside -16 to 4";
inline constexpr char unsolved[] = "elliptic design did not converge";
}  // namespace Refusal

// The lowest and highest transition width a design accepts (the descriptor's range).
const double minRolloff = -16;
const double maxRolloff = 4;

// Complete elliptic integral of the first kind.
struct Solver {
  static double ellipticK(double k);
};

// Pass band to 1 rad/s rippling by the given dB; stop band from xi = 5 e^(rolloff - 1) + 1 on.
class AnalogLowPass : public LayoutBase {
 public:
  AnalogLowPass();

  // False, with the layout empty and nothing remembered, when an iteration did not settle
  // within its bound or a pole came out not finite.
  bool design(const int numPoles, double rippleDb, double rolloff);

 private:
  static const int maxOrder = 50;
  static const int workSize = 2 * maxOrder + 1;

  bool calcsn(double u, double& result) const;
  void prodpoly(int sn);
  void calcfz2(int i);
  void calcfz();
  void calcqz();
  bool findfact(int t, double& root);

  double m_p0[workSize];   // roots of the linear factors of prodpoly
  double m_q[workSize];    // prodpoly's product, ascending powers
  double m_q1[workSize];   // prodpoly's scratch row
  double m_zeros[workSize];
  double m_d[workSize];
  double m_a[workSize];    // linear factors of the numerator
  double m_b[workSize];    // linear factors of the denominator
  double m_f[workSize];    // squared even part, scaled
  double m_g[workSize];    // signed denominator
  double m_c[workSize];    // combined polynomial, descending
  double m_bairB[workSize];
  double m_bairC[workSize];
  double m_fp[workSize];   // quadratic factors y^2 + p y + q
  double m_fq[workSize];
  double m_e[workSize];    // epsilon times the numerator product
  double m_K;
  double m_Kprime;
  double m_eps;
  int m_odd;
  int m_degree;
  int m_half;
  int m_even;

  int m_numPoles;  // of the last completed design; -1 before the first
  double m_rippleDb;
  double m_rolloff;
};

//------------------------------------------------------------------------------

struct LowPassBase : PoleFilterBase<AnalogLowPass> {
  const char* setup(int order, double sampleRate, double cutoffFrequency, double rippleDb,
                    double rolloff);
};

struct HighPassBase : PoleFilterBase<AnalogLowPass> {
  const char* setup(int order, double sampleRate, double cutoffFrequency, double rippleDb,
                    double rolloff);
};

struct BandPassBase : PoleFilterBase<AnalogLowPass> {
  const char* setup(int order, double sampleRate, double centerFrequency, double widthFrequency,
                    double rippleDb, double rolloff);
};

struct BandStopBase : PoleFilterBase<AnalogLowPass> {
  const char* setup(int order, double sampleRate, double centerFrequency, double widthFrequency,
                    double rippleDb, double rolloff);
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

//------------------------------------------------------------------------------

namespace Design {

// Parameter adapters: setup (order, p[0], p[2] ...) with 5 and 6 parameters.
template <class FilterClass>
using TypeI = PoleDesignAdapter<FilterClass, 5>;
template <class FilterClass>
using TypeII = PoleDesignAdapter<FilterClass, 6>;

template <int MaxOrder>
struct LowPass : TypeI<Elliptic::LowPass<MaxOrder> > {
  static Kind getKind() { return Kind::LowPass; }
  static const char* getName() { return "Elliptic Low Pass"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, orderParamInfo, ParamInfo::defaultCutoffFrequencyParam,
        ParamInfo::defaultRippleDbParam, ParamInfo::defaultRolloffParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct HighPass : TypeI<Elliptic::HighPass<MaxOrder> > {
  static Kind getKind() { return Kind::HighPass; }
  static const char* getName() { return "Elliptic High Pass"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, orderParamInfo, ParamInfo::defaultCutoffFrequencyParam,
        ParamInfo::defaultRippleDbParam, ParamInfo::defaultRolloffParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct BandPass : TypeII<Elliptic::BandPass<MaxOrder> > {
  static Kind getKind() { return Kind::BandPass; }
  static const char* getName() { return "Elliptic Band Pass"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, orderParamInfo, ParamInfo::defaultCenterFrequencyParam,
        ParamInfo::defaultBandwidthHzParam, ParamInfo::defaultRippleDbParam,
        ParamInfo::defaultRolloffParam};
    return paramInfoFromList(index, list);
  }
};

template <int MaxOrder>
struct BandStop : TypeII<Elliptic::BandStop<MaxOrder> > {
  static Kind getKind() { return Kind::BandStop; }
  static const char* getName() { return "Elliptic Band Stop"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, orderParamInfo, ParamInfo::defaultCenterFrequencyParam,
        ParamInfo::defaultBandwidthHzParam, ParamInfo::defaultRippleDbParam,
        ParamInfo::defaultRolloffParam};
    return paramInfoFromList(index, list);
  }
};

}  // namespace Design

}  // namespace Elliptic

}  // namespace Dsp

// The family's designs as (family, design, class) for the catalogue in Dsp.h.
#define DSP_ELLIPTIC_DESIGNS(X)                            \
  X(Elliptic, LowPass, Elliptic::Design::LowPass<50>)     \
  X(Elliptic, HighPass, Elliptic::Design::HighPass<50>)   \
  X(Elliptic, BandPass, Elliptic::Design::BandPass<50>)   \
  X(Elliptic, BandStop, Elliptic::Design::BandStop<50>)

DSP_ELLIPTIC_DESIGNS(DSP_DECLARE_DESIGN)

#endif
