// Single-section designs from the Audio EQ Cookbook formulas.
#ifndef DSP_RBJ_H
#define DSP_RBJ_H

#include "Biquad.h"
#include "Filter.h"
#include "SmoothedFilter.h"

namespace Dsp {

// Each setup returns null, or a Refusal text when the frequency lies outside (0, fs/2), a Q or
// bandwidth is not positive, or the coefficients would not be finite; a refused setup leaves
// the section as it was.
namespace RBJ {

// Each section struct adds only setup to BiquadBase. setup writes the coefficients through the
// base, so the struct holds no state of its own.
struct LowPass : BiquadBase {
  // Only the ratio of cutoffFrequency to sampleRate enters the coefficients, so any common unit
  // works.
  const char* setup(double sampleRate, double cutoffFrequency, double q);
};

struct HighPass : BiquadBase {
  const char* setup(double sampleRate, double cutoffFrequency, double q);
};

// Constant skirt gain: the bandwidth value enters as Q does.
struct BandPass1 : BiquadBase {
  // The same value is the divisor of AL and the scale of the numerator.
  const char* setup(double sampleRate, double centerFrequency, double bandWidth);
};

// Constant 0 dB peak gain.
struct BandPass2 : BiquadBase {
  // The numerator is AL alone, with no bandWidth factor.
  const char* setup(double sampleRate, double centerFrequency, double bandWidth);
};

struct BandStop : BiquadBase {
  const char* setup(double sampleRate, double centerFrequency, double bandWidth);
};

struct LowShelf : BiquadBase {
  // gainDb is in decibels. shelfSlope 1 removes one term from AL.
  const char* setup(double sampleRate, double cutoffFrequency, double gainDb, double shelfSlope);
};

struct HighShelf : BiquadBase {
  const char* setup(double sampleRate, double cutoffFrequency, double gainDb, double shelfSlope);
};

struct BandShelf : BiquadBase {
  // Unlike the two shelves, this setup also refuses a bandWidth that is not positive.
  const char* setup(double sampleRate, double centerFrequency, double gainDb, double bandWidth);
};

struct AllPass : BiquadBase {
  // Takes a Q like LowPass, but its numerator mirrors the denominator.
  const char* setup(double sampleRate, double phaseFrequency, double q);
};

//------------------------------------------------------------------------------

namespace Design {

// setup (p[0], p[1], p[2]) and setup (p[0], p[1], p[2], p[3]).
template <class Section>
struct TypeI : Section {
  // Must equal the length of the deriving design's ParamInfo list, because setParams reads params
  // by position.
  static int getNumParams() { return 3; }
  // params[0] is the sample rate, params[1] the frequency and params[2] the Q or bandwidth, in the
  // order of each design's ParamInfo list. The section's Refusal text, or null, is returned
  // unchanged.
  const char* setParams(const Params& params) { return Section::setup(params[0], params[1], params[2]); }
};

template <class Section>
struct TypeII : Section {
  static int getNumParams() { return 4; }
  // Same as TypeI plus params[3], the gain's successor: a slope for the shelves, a bandwidth for
  // BandShelf.
  const char* setParams(const Params& params) {
    return Section::setup(params[0], params[1], params[2], params[3]);
  }
};

// A design pairs a section with its kind, display name and the description of each parameter
// index.
struct LowPass : TypeI<RBJ::LowPass> {
  static Kind getKind() { return Kind::LowPass; }
  static const char* getName() { return "RBJ Low Pass"; }
  static ParamInfo getParamInfo(int index) {
    // A function-local static, built on the first call. Its order must follow setup's arguments.
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam,
                                            ParamInfo::defaultCutoffFrequencyParam,
                                            ParamInfo::defaultQParam};
    // paramInfoFromList maps the index into this list.
    return paramInfoFromList(index, list);
  }
};

struct HighPass : TypeI<RBJ::HighPass> {
  static Kind getKind() { return Kind::HighPass; }
  static const char* getName() { return "RBJ High Pass"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam,
                                            ParamInfo::defaultCutoffFrequencyParam,
                                            ParamInfo::defaultQParam};
    return paramInfoFromList(index, list);
  }
};

struct BandPass1 : TypeI<RBJ::BandPass1> {
  // Reports the general band-pass kind. The third entry is the bandwidth that setup uses in place
  // of Q.
  static Kind getKind() { return Kind::BandPass; }
  static const char* getName() { return "RBJ Band Pass 1"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam,
                                            ParamInfo::defaultCenterFrequencyParam,
                                            ParamInfo::defaultBandwidthParam};
    return paramInfoFromList(index, list);
  }
};

struct BandStop : TypeI<RBJ::BandStop> {
  static Kind getKind() { return Kind::BandStop; }
  static const char* getName() { return "RBJ Band Stop"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {ParamInfo::defaultSampleRateParam,
                                            ParamInfo::defaultCenterFrequencyParam,
                                            ParamInfo::defaultBandwidthParam};
    return paramInfoFromList(index, list);
  }
};

// Four parameters, so TypeII. The slope entry reaches setup as shelfSlope.
struct LowShelf : TypeII<RBJ::LowShelf> {
  static Kind getKind() { return Kind::LowShelf; }
  static const char* getName() { return "RBJ Low Shelf"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, ParamInfo::defaultCutoffFrequencyParam,
        ParamInfo::defaultGainParam, ParamInfo::defaultSlopeParam};
    return paramInfoFromList(index, list);
  }
};

struct HighShelf : TypeII<RBJ::HighShelf> {
  static Kind getKind() { return Kind::HighShelf; }
  static const char* getName() { return "RBJ High Shelf"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, ParamInfo::defaultCutoffFrequencyParam,
        ParamInfo::defaultGainParam, ParamInfo::defaultSlopeParam};
    return paramInfoFromList(index, list);
  }
};

// The fourth entry here is a bandwidth, not a slope, and setup checks that it is positive.
struct BandShelf : TypeII<RBJ::BandShelf> {
  static Kind getKind() { return Kind::BandShelf; }
  static const char* getName() { return "RBJ Band Shelf"; }
  static ParamInfo getParamInfo(int index) {
    static const ParamInfoFactory list[] = {
        ParamInfo::defaultSampleRateParam, ParamInfo::defaultCenterFrequencyParam,
        ParamInfo::defaultGainParam, ParamInfo::defaultBandwidthParam};
    return paramInfoFromList(index, list);
  }
};

}  // namespace Design

}  // namespace RBJ

}  // namespace Dsp

// Each X(family, tag, design) entry is expanded below with DSP_DECLARE_DESIGN and in RBJ.cpp with
// DSP_INSTANTIATE_DESIGN, so one list keeps the declarations and instantiations in step. A design
// left out of it gets neither.
#define DSP_RBJ_DESIGNS(X)                       \
  X(RBJ, LowPass, RBJ::Design::LowPass)          \
  X(RBJ, HighPass, RBJ::Design::HighPass)        \
  X(RBJ, BandPass1, RBJ::Design::BandPass1)      \
  X(RBJ, BandStop, RBJ::Design::BandStop)        \
  X(RBJ, LowShelf, RBJ::Design::LowShelf)        \
  X(RBJ, HighShelf, RBJ::Design::HighShelf)      \
  X(RBJ, BandShelf, RBJ::Design::BandShelf)

// Makes includers reuse the instantiations from RBJ.cpp instead of compiling their own.
DSP_RBJ_DESIGNS(DSP_DECLARE_DESIGN)

#endif
