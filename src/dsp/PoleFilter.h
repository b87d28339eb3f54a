// Pole filters (an analog prototype, a digital layout and a cascade with fixed storage) and the
// four transforms from the analog prototype to the digital layout.
//
// How a pole family is built on this (see Butterworth.h for a complete one):
//  1. Analog prototypes derive from LayoutBase and cache the values of their last design.
//  2. One base class per response type derives from PoleFilterBase<Prototype> and has a setup
//     (order, sample rate, frequencies, family values) returning null or a Refusal text. It
//     checks its values first (checkOrder, checkFrequency, checkBand, checkNumber of Types.h)
//     and returns the refusal without touching anything; otherwise it designs the prototype,
//     runs one transform into m_digitalProto and ends with `return buildCascade();`.
//  3. The filter class derives from PoleFilter<Base, analog capacity, digital capacity>.
//  4. The design class derives from the filter class (directly or through an adapter such as
//     PoleDesignAdapter) and adds getKind, getName, getNumParams, getParamInfo and setParams.
//  5. The family header lists its designs in one macro, e.g. DSP_BUTTERWORTH_DESIGNS(X), and
//     ends with DSP_BUTTERWORTH_DESIGNS(DSP_DECLARE_DESIGN); its source file instantiates them
//     with DSP_BUTTERWORTH_DESIGNS(DSP_INSTANTIATE_DESIGN) (both macros in SmoothedFilter.h).
//  6. Dsp.h includes the family header and adds its list to DSP_FOR_EACH_DESIGN (one line).
#ifndef DSP_POLEFILTER_H
#define DSP_POLEFILTER_H

#include <utility>
#include <vector>

#include "Cascade.h"
#include "Filter.h"
#include "Layout.h"

namespace Dsp {

// The cascade and the digital layout it is built from.
class PoleFilterBase2 : public Cascade {
 public:
  // The digital layout's pairs as the design made them, not recomputed from the stages.
  std::vector<PoleZeroPair> getPoleZeros() const;

 protected:
  // Builds the stages from m_digitalProto. A design whose coefficients would not be finite is
  // refused: the cascade and the digital layout are left empty.
  const char* buildCascade() {
    if (setLayout(m_digitalProto)) return nullptr;
    m_digitalProto.reset();
    return Refusal::coefficients;
  }

  LayoutBase m_digitalProto;
};

// Adds the family's analog prototype.
template <class AnalogPrototype>
class PoleFilterBase : public PoleFilterBase2 {
 protected:
  AnalogPrototype m_analogProto;
};

// The storage of one pole filter: stages, analog pairs and digital pairs, all inside the
// object. The template argument of the designs (50) is the highest order.
template <class BaseClass, int MaxAnalogPoles, int MaxDigitalPoles = MaxAnalogPoles>
class PoleFilter : public BaseClass {
 public:
  static const int maxStages = (MaxDigitalPoles + 1) / 2;

  template <class StateType>
  using State = typename CascadeStages<maxStages>::template State<StateType>;

  PoleFilter() {
    this->setCascadeStorage(m_stages.getCascadeStorage());
    this->m_analogProto.setStorage(MaxAnalogPoles, m_analogPairs);
    this->m_digitalProto.setStorage(MaxDigitalPoles, m_digitalPairs);
    this->m_digitalProto.setNormal(0, 0);
  }

  PoleFilter(PoleFilter const&) = delete;
  PoleFilter& operator=(PoleFilter const&) = delete;

 private:
  CascadeStages<maxStages> m_stages;
  PoleZeroPair m_analogPairs[(MaxAnalogPoles + 1) / 2];
  PoleZeroPair m_digitalPairs[(MaxDigitalPoles + 1) / 2];
};

// The order descriptor every pole design lists at index 1.
inline ParamInfo orderParamInfo() {
  return ParamInfo(7, "Order", "Order", 1, 50, 2, &ParamInfo::Int_toControlValue,
                   &ParamInfo::Int_toNativeValue, &ParamInfo::Int_toString);
}

namespace detail {
template <class Filter, std::size_t... I>
const char* setupFromParams(Filter& f, Params const& p, std::index_sequence<I...>) {
  return f.setup(orderFromParam(p[1]), p[0], p[I + 2]...);
}
}  // namespace detail

// Maps a parameter block onto setup (order = p[1] truncated, p[0], p[2] ... p[NumParams - 1]).
template <class FilterClass, int NumParams>
class PoleDesignAdapter : public FilterClass {
 public:
  static int getNumParams() { return NumParams; }

  const char* setParams(const Params& params) {
    return detail::setupFromParams(*this, params, std::make_index_sequence<NumParams - 2>());
  }
};

//------------------------------------------------------------------------------
// Transforms. Each constructor fills the digital layout from the analog one.

class LowPassTransform {
 public:
  LowPassTransform(double fc, LayoutBase& digital, LayoutBase const& analog);

 private:
  complex_t transform(complex_t c);

  double f;
};

class HighPassTransform {
 public:
  HighPassTransform(double fc, LayoutBase& digital, LayoutBase const& analog);

 private:
  complex_t transform(complex_t c);

  double f;
};

class BandPassTransform {
 public:
  BandPassTransform(double fc, double fw, LayoutBase& digital, LayoutBase const& analog);

 private:
  ComplexPair transform(complex_t c);

  double wc2;
  double wc;
  double a, b;
  double a2;
  double b2;
  double ab;
  double ab_2;
};

class BandStopTransform {
 public:
  BandStopTransform(double fc, double fw, LayoutBase& digital, LayoutBase const& analog);

 private:
  ComplexPair transform(complex_t c);

  double wc2;
  double wc;
  double a;
  double b;
  double a2;
  double b2;
};

}  // namespace Dsp

#endif
