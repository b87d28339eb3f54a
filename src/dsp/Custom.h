// Sections whose poles and zeros the user places directly in the z-plane.
#ifndef DSP_CUSTOM_H
#define DSP_CUSTOM_H

#include "Biquad.h"
#include "Filter.h"
#include "SmoothedFilter.h"

namespace Dsp {

// Each setup returns null, or (leaving the section as it was) Refusal::coefficients when a
// value is not a finite number and Refusal::unstable when a pole lies outside the unit circle.
namespace Custom {

// scale * (1 - zero z^-1) / (1 - pole z^-1)
struct OnePole : public Biquad {
  const char* setup(double scale, double pole, double zero);
};

// Conjugate poles at poleRho * e^(+-j poleTheta), conjugate zeros likewise, times scale.
struct TwoPole : public Biquad {
  const char* setup(double scale, double poleRho, double poleTheta, double zeroRho,
                    double zeroTheta);
};

//------------------------------------------------------------------------------

namespace Design {

struct OnePole : Custom::OnePole {
  static Kind getKind() { return Kind::Other; }
  static const char* getName() { return "Custom One-Pole"; }
  static int getNumParams() { return 4; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, ParamInfo::defaultGainParam,
        ParamInfo::defaultPoleRealParam, ParamInfo::defaultZeroRealParam};
    return paramInfoFromList(index, list);
  }

  // The sample rate is not used; the gain is in dB.
  const char* setParams(const Params& params) {
    return setup(TMath::pow(10., params[1] / 20), params[2], params[3]);
  }
};

struct TwoPole : Custom::TwoPole {
  static Kind getKind() { return Kind::Other; }
  static const char* getName() { return "Custom Two-Pole"; }
  static int getNumParams() { return 6; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, ParamInfo::defaultGainParam,
        ParamInfo::defaultPoleRhoParam,    ParamInfo::defaultPoleThetaParam,
        ParamInfo::defaultZeroRhoParam,    ParamInfo::defaultZeroThetaParam};
    return paramInfoFromList(index, list);
  }

  const char* setParams(const Params& params) {
    return setup(TMath::pow(10., params[1] / 20), params[2], params[3], params[4], params[5]);
  }
};

}  // namespace Design

}  // namespace Custom

}  // namespace Dsp

#define DSP_CUSTOM_DESIGNS(X)                   \
  X(Custom, OnePole, Custom::Design::OnePole)   \
  X(Custom, TwoPole, Custom::Design::TwoPole)

DSP_CUSTOM_DESIGNS(DSP_DECLARE_DESIGN)

#endif
