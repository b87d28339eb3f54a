// The whole filter library and its catalogue of designs.
//
// DSP_FOR_EACH_DESIGN(X) expands X(family, design, class) once per design, the class named
// relative to namespace Dsp, e.g. X(Butterworth, LowPass, Butterworth::Design::LowPass<50>).
// A factory can switch on it to pick a design class; every filter object of a listed design
// (Dsp::FilterDesign and Dsp::SmoothedFilterDesign over the four state forms, one channel) is
// instantiated in the library, so creating one compiles nothing heavy.
//
// A new family adds its header below and its list macro to DSP_FOR_EACH_DESIGN.
#ifndef DSP_DSP_H
#define DSP_DSP_H

#include "Biquad.h"
#include "Cascade.h"
#include "Filter.h"
#include "Layout.h"
#include "PoleFilter.h"
#include "SmoothedFilter.h"
#include "State.h"
#include "Types.h"

#include "Bessel.h"
#include "Butterworth.h"
#include "ChebyshevI.h"
#include "ChebyshevII.h"
#include "Custom.h"
#include "Elliptic.h"
#include "Legendre.h"
#include "RBJ.h"

#define DSP_FOR_EACH_DESIGN(X) \
  DSP_BUTTERWORTH_DESIGNS(X)   \
  DSP_CHEBYSHEVI_DESIGNS(X)    \
  DSP_CHEBYSHEVII_DESIGNS(X)   \
  DSP_ELLIPTIC_DESIGNS(X)      \
  DSP_BESSEL_DESIGNS(X)        \
  DSP_LEGENDRE_DESIGNS(X)      \
  DSP_RBJ_DESIGNS(X)           \
  DSP_CUSTOM_DESIGNS(X)

#endif
