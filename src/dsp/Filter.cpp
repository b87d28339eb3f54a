/*
 * Implements the parameter descriptors and the base filter's parameter helpers. A descriptor keeps
 * two range arguments and three member-function pointers picked by its factory, and these convert
 * between a native value, a 0-to-1 control value and display text. The range ends come from
 * converting control 0 and 1 back to native. The filter helpers look parameters up by identifier
 * rather than by index, so parameters copied between different designs land in the matching slots
 * and are clamped to the receiver's range before the design sees the block.
 */
#include "Filter.h"

#include <iomanip>
#include <sstream>
#include <stdexcept>

namespace Dsp {

namespace {

// ln(1.5): the Log conversions work in powers of 1.5.
const double logBase = 0.4054651081081644;

// Logarithm to base 1.5. The Log conversions only take ratios of differences of these logs, so the
// control value does not depend on the base. For example, with 10 to 22040 Hz the native value
// sqrt(10*22040) ≈ 469.5 Hz maps to control 0.5.
double logOf(double x) {
  return TMath::log(x) / logBase;
}

// Truncated toward zero, saturating where an int ends (NaN prints as 0).
int truncatedInt(double v) {
  // NaN and values beyond int range are handled before the cast, because casting them to int is
  // undefined behaviour.
  if (is_nan(v)) return 0;
  if (v >= 2147483647.0) return INT_MAX;
  if (v <= -2147483648.0) return INT_MIN;
  return static_cast<int>(v);
}

}  // namespace

ParamInfo::ParamInfo() {
  // paramInfoFromList returns this for any index outside a design's list, so such a request always
  // ends in std::logic_error.
  throw std::logic_error("invalid usage of ParamInfo");
}

ParamInfo::ParamInfo(int id, const char* szName, const char* szLabel, double arg1, double arg2,
                     double defaultNativeValue, toControlValue_t toControlValue_proc,
                     toNativeValue_t toNativeValue_proc, toString_t toString_proc)
    : m_id(id),
      m_szName(szName),
      m_szLabel(szLabel),
      m_arg1(arg1),
      m_arg2(arg2),
      m_defaultNativeValue(defaultNativeValue),
      m_toControlValue(toControlValue_proc),
      m_toNativeValue(toNativeValue_proc),
      m_toString(toString_proc) {}

// The bounds are the native values at control 0 and 1, so Log and Pow2 descriptors get native
// limits, not exponents. A NaN input fails both comparisons and comes back unchanged.
double ParamInfo::clamp(double nativeValue) const {
  const double minValue = toNativeValue(0);
  const double maxValue = toNativeValue(1);
  if (minValue > nativeValue) return minValue;
  if (maxValue < nativeValue) return maxValue;
  return nativeValue;
}

double ParamInfo::Int_toControlValue(double nativeValue) const {
  return (nativeValue - m_arg1) / (m_arg2 - m_arg1);
}

double ParamInfo::Int_toNativeValue(double controlValue) const {
  // Adding 0.5 before floor rounds to the nearest integer. For example, a range of 1 to 10 at
  // control 0.5 gives 4.5 + 1 + 0.5 = 6.
  return std::floor(controlValue * (m_arg2 - m_arg1) + m_arg1 + 0.5);
}

double ParamInfo::Real_toControlValue(double nativeValue) const {
  return (nativeValue - m_arg1) / (m_arg2 - m_arg1);
}

double ParamInfo::Real_toNativeValue(double controlValue) const {
  return controlValue * (m_arg2 - m_arg1) + m_arg1;
}

double ParamInfo::Log_toControlValue(double nativeValue) const {
  const double l0 = logOf(m_arg1);
  const double l1 = logOf(m_arg2);
  return (logOf(nativeValue) - l0) / (l1 - l0);
}

double ParamInfo::Log_toNativeValue(double controlValue) const {
  const double l0 = logOf(m_arg1);
  const double l1 = logOf(m_arg2);
  return TMath::pow(1.5, controlValue * (l1 - l0) + l0);
}

// Here arg1 and arg2 are powers of two, so getMin and getMax report exponents. With Q's -4 to 4,
// native 1 has log2 of 0 and gives control 0.5, while control 0 and 1 give 0.0625 and 16.
double ParamInfo::Pow2_toControlValue(double nativeValue) const {
  return ((TMath::log(nativeValue) / doubleLn2) - m_arg1) / (m_arg2 - m_arg1);
}

double ParamInfo::Pow2_toNativeValue(double controlValue) const {
  return TMath::pow(2., (controlValue * (m_arg2 - m_arg1)) + m_arg1);
}

std::string ParamInfo::Int_toString(double nativeValue) const {
  std::ostringstream os;
  os << truncatedInt(nativeValue);
  return os.str();
}

std::string ParamInfo::Hz_toString(double nativeValue) const {
  std::ostringstream os;
  os << truncatedInt(nativeValue) << " Hz";
  return os.str();
}

std::string ParamInfo::Real_toString(double nativeValue) const {
  std::ostringstream os;
  os << std::fixed << std::setprecision(3) << nativeValue;
  return os.str();
}

// Fewer decimals as the magnitude grows: 0.01 prints as "0.010 dB", -6 as "-6.00 dB" and 24 as
// "24.0 dB".
std::string ParamInfo::Db_toString(double nativeValue) const {
  const double af = std::fabs(nativeValue);
  int prec;
  if (af < 1)
    prec = 3;
  else if (af < 10)
    prec = 2;
  else
    prec = 1;
  std::ostringstream os;
  os << std::fixed << std::setprecision(prec) << nativeValue << " dB";
  return os.str();
}

// The index is checked against the list length before the list is read. Anything outside the list
// constructs the default descriptor, which throws.
ParamInfo paramInfoFromList(int index, const ParamInfoFactory* list, std::size_t count) {
  if (index >= 0 && static_cast<std::size_t>(index) < count) return list[index]();
  return ParamInfo();
}

// copyParamsFrom and setParamById match parameters by the first constructor argument, the id. The
// cutoff and center frequency descriptors share id 1, so a frequency carries over between low pass
// and band pass designs.
ParamInfo ParamInfo::defaultSampleRateParam() {
  return ParamInfo(0, "Fs", "Sample Rate", 11025, 192000, 44100, &ParamInfo::Real_toControlValue,
                   &ParamInfo::Real_toNativeValue, &ParamInfo::Hz_toString);
}

ParamInfo ParamInfo::defaultCutoffFrequencyParam() {
  return ParamInfo(1, "Fc", "Cutoff Frequency", 10, 22040, 2000, &ParamInfo::Log_toControlValue,
                   &ParamInfo::Log_toNativeValue, &ParamInfo::Hz_toString);
}

ParamInfo ParamInfo::defaultCenterFrequencyParam() {
  return ParamInfo(1, "Fc", "Center Frequency", 10, 22040, 2000, &ParamInfo::Log_toControlValue,
                   &ParamInfo::Log_toNativeValue, &ParamInfo::Hz_toString);
}

ParamInfo ParamInfo::defaultQParam() {
  return ParamInfo(2, "Q", "Resonance", -4, 4, 1, &ParamInfo::Pow2_toControlValue,
                   &ParamInfo::Pow2_toNativeValue, &ParamInfo::Real_toString);
}

ParamInfo ParamInfo::defaultBandwidthParam() {
  return ParamInfo(3, "BW", "Bandwidth (Octaves)", -4, 4, 1, &ParamInfo::Pow2_toControlValue,
                   &ParamInfo::Pow2_toNativeValue, &ParamInfo::Real_toString);
}

ParamInfo ParamInfo::defaultBandwidthHzParam() {
  return ParamInfo(4, "BW", "Bandwidth (Hz)", 10, 22040, 1720, &ParamInfo::Log_toControlValue,
                   &ParamInfo::Log_toNativeValue, &ParamInfo::Hz_toString);
}

ParamInfo ParamInfo::defaultGainParam() {
  return ParamInfo(5, "Gain", "Gain", -24, 24, -6, &ParamInfo::Real_toControlValue,
                   &ParamInfo::Real_toNativeValue, &ParamInfo::Db_toString);
}

ParamInfo ParamInfo::defaultSlopeParam() {
  return ParamInfo(6, "Slope", "Slope", -2, 2, 1, &ParamInfo::Pow2_toControlValue,
                   &ParamInfo::Pow2_toNativeValue, &ParamInfo::Real_toString);
}

ParamInfo ParamInfo::defaultRippleDbParam() {
  return ParamInfo(8, "Ripple", "Ripple dB", 0.001, 12, 0.01, &ParamInfo::Real_toControlValue,
                   &ParamInfo::Real_toNativeValue, &ParamInfo::Db_toString);
}

ParamInfo ParamInfo::defaultStopDbParam() {
  return ParamInfo(9, "Stop", "Stopband dB", 3, 60, 48, &ParamInfo::Real_toControlValue,
                   &ParamInfo::Real_toNativeValue, &ParamInfo::Db_toString);
}

ParamInfo ParamInfo::defaultRolloffParam() {
  return ParamInfo(10, "W", "Transition Width", -16, 4, 0, &ParamInfo::Real_toControlValue,
                   &ParamInfo::Real_toNativeValue, &ParamInfo::Real_toString);
}

ParamInfo ParamInfo::defaultPoleRhoParam() {
  return ParamInfo(11, "Pd", "Pole Distance", 0, 1, 0.5, &ParamInfo::Real_toControlValue,
                   &ParamInfo::Real_toNativeValue, &ParamInfo::Real_toString);
}

ParamInfo ParamInfo::defaultPoleThetaParam() {
  return ParamInfo(12, "Pa", "Pole Angle", 0, doublePi, doublePi_2,
                   &ParamInfo::Real_toControlValue, &ParamInfo::Real_toNativeValue,
                   &ParamInfo::Real_toString);
}

ParamInfo ParamInfo::defaultZeroRhoParam() {
  return ParamInfo(13, "Pd", "Zero Distance", 0, 1, 0.5, &ParamInfo::Real_toControlValue,
                   &ParamInfo::Real_toNativeValue, &ParamInfo::Real_toString);
}

ParamInfo ParamInfo::defaultZeroThetaParam() {
  return ParamInfo(14, "Pa", "Zero Angle", 0, doublePi, doublePi_2,
                   &ParamInfo::Real_toControlValue, &ParamInfo::Real_toNativeValue,
                   &ParamInfo::Real_toString);
}

ParamInfo ParamInfo::defaultPoleRealParam() {
  return ParamInfo(15, "A1", "Pole Real", -1, 1, 0.25, &ParamInfo::Real_toControlValue,
                   &ParamInfo::Real_toNativeValue, &ParamInfo::Real_toString);
}

ParamInfo ParamInfo::defaultZeroRealParam() {
  return ParamInfo(16, "B1", "Zero Real", -1, 1, -0.25, &ParamInfo::Real_toControlValue,
                   &ParamInfo::Real_toNativeValue, &ParamInfo::Real_toString);
}

//------------------------------------------------------------------------------

Filter::~Filter() {}

// Slots past the design's parameter count stay 0. The loop also stops at the block size, even if a
// design reports more parameters.
Params Filter::getDefaultParams() const {
  Params params;
  params.clear();
  const int n = getNumParams();
  for (int i = 0; i < n && i < Params::maxParameters; ++i)
    params[i] = getParamInfo(i).getDefaultValue();
  return params;
}

// The search runs from the last index down, so if two descriptors share an id the higher index
// wins. It returns -1 when no descriptor has the id.
int Filter::findParamId(int paramId) {
  for (int i = getNumParams(); --i >= 0;)
    if (getParamInfo(i).getId() == paramId) return i;
  return -1;
}

void Filter::setParamById(int paramId, double nativeValue) {
  const int index = findParamId(paramId);
  if (index >= 0) setParam(index, nativeValue);
}

void Filter::copyParamsFrom(Dsp::Filter const* other) {
  // Starting from the defaults means any parameter the other filter lacks, or every parameter when
  // other is null, takes its default value.
  m_params = getDefaultParams();

  if (other) {
    const int n = getNumParams();
    const int m = other->getNumParams();
    for (int i = 0; i < n && i < Params::maxParameters; ++i) {
      const ParamInfo info = getParamInfo(i);
      // Only the first of the other filter's descriptors with the same id is used, and its value
      // is clamped into this design's range.
      for (int j = 0; j < m && j < Params::maxParameters; ++j) {
        if (info.getId() == other->getParamInfo(j).getId()) {
          m_params[i] = info.clamp(other->getParams()[j]);
          break;
        }
      }
    }
  }

  // The design receives the merged block in a single call, even when other is null, so the setup
  // state always reflects the new values.
  doSetParams(m_params);
}

}  // namespace Dsp
