/*
 * Builds a newly allocated filter for a design's short name and a state form. A fixed table pairs
 * each name with one instantiation of the make template. That function chooses the plain or the
 * smoothed filter class and one of the four state forms, with every design given a maximum order
 * of 50 and a single channel. makeFilter scans the table, and designNames lists its names in table
 * order.
 */
#include "designs.h"

namespace dspfamilies {

namespace {

// The form argument is an int and not a Form, so values outside 0..3 are possible and reach the
// final return.
template <class D>
std::unique_ptr<Dsp::Filter> make(int form, bool smoothed) {
  using namespace Dsp;
  // The case labels are the Form enumerators DF1..TDF2 (0..3) from designs.h, and the smoothed
  // flag only selects between the two classes for each form.
  switch (form) {
    case DF1:
      if (smoothed) return std::unique_ptr<Filter>(new SmoothedFilterDesign<D, 1, DirectFormI>);
      return std::unique_ptr<Filter>(new FilterDesign<D, 1, DirectFormI>);
    case DF2:
      if (smoothed) return std::unique_ptr<Filter>(new SmoothedFilterDesign<D, 1, DirectFormII>);
      return std::unique_ptr<Filter>(new FilterDesign<D, 1, DirectFormII>);
    case TDF1:
      if (smoothed)
        return std::unique_ptr<Filter>(new SmoothedFilterDesign<D, 1, TransposedDirectFormI>);
      return std::unique_ptr<Filter>(new FilterDesign<D, 1, TransposedDirectFormI>);
    case TDF2:
      if (smoothed)
        return std::unique_ptr<Filter>(new SmoothedFilterDesign<D, 1, TransposedDirectFormII>);
      return std::unique_ptr<Filter>(new FilterDesign<D, 1, TransposedDirectFormII>);
  }
  // An unknown form, for example 4, yields null even though the design name was valid.
  return nullptr;
}

// Every make<D> has this signature, which lets one table hold the makers of all designs.
typedef std::unique_ptr<Dsp::Filter> (*Maker)(int, bool);

struct Entry {
  const char* name;
  Maker maker;
};

// makeFilter returns on the first matching name, so if a name appeared twice only its earlier
// entry could be reached.
const Entry entries[] = {
    {"cheby1_lp", make<Dsp::ChebyshevI::Design::LowPass<50> >},
    {"cheby1_hp", make<Dsp::ChebyshevI::Design::HighPass<50> >},
    {"cheby1_bp", make<Dsp::ChebyshevI::Design::BandPass<50> >},
    {"cheby1_bs", make<Dsp::ChebyshevI::Design::BandStop<50> >},
    {"cheby1_ls", make<Dsp::ChebyshevI::Design::LowShelf<50> >},
    {"cheby1_hs", make<Dsp::ChebyshevI::Design::HighShelf<50> >},
    {"cheby1_bsh", make<Dsp::ChebyshevI::Design::BandShelf<50> >},
    {"cheby2_lp", make<Dsp::ChebyshevII::Design::LowPass<50> >},
    {"cheby2_hp", make<Dsp::ChebyshevII::Design::HighPass<50> >},
    {"cheby2_bp", make<Dsp::ChebyshevII::Design::BandPass<50> >},
    {"cheby2_bs", make<Dsp::ChebyshevII::Design::BandStop<50> >},
    {"cheby2_ls", make<Dsp::ChebyshevII::Design::LowShelf<50> >},
    {"cheby2_hs", make<Dsp::ChebyshevII::Design::HighShelf<50> >},
    {"cheby2_bsh", make<Dsp::ChebyshevII::Design::BandShelf<50> >},
    {"ellip_lp", make<Dsp::Elliptic::Design::LowPass<50> >},
    {"ellip_hp", make<Dsp::Elliptic::Design::HighPass<50> >},
    {"ellip_bp", make<Dsp::Elliptic::Design::BandPass<50> >},
    {"ellip_bs", make<Dsp::Elliptic::Design::BandStop<50> >},
    {"bessel_lp", make<Dsp::Bessel::Design::LowPass<50> >},
    {"bessel_hp", make<Dsp::Bessel::Design::HighPass<50> >},
    {"bessel_bp", make<Dsp::Bessel::Design::BandPass<50> >},
    {"bessel_bs", make<Dsp::Bessel::Design::BandStop<50> >},
    {"bessel_ls", make<Dsp::Bessel::Design::LowShelf<50> >},
    {"legendre_lp", make<Dsp::Legendre::Design::LowPass<50> >},
    {"legendre_hp", make<Dsp::Legendre::Design::HighPass<50> >},
    {"legendre_bp", make<Dsp::Legendre::Design::BandPass<50> >},
    {"legendre_bs", make<Dsp::Legendre::Design::BandStop<50> >},
};

}  // namespace

// The name must match exactly, case included, and the lookup is a linear scan. Null comes back
// both for an unknown name and for a known name with an invalid form.
std::unique_ptr<Dsp::Filter> makeFilter(const std::string& name, int form, bool smoothed) {
  for (const Entry& e : entries)
    if (name == e.name) return e.maker(form, smoothed);
  return nullptr;
}

std::vector<std::string> designNames() {
  std::vector<std::string> names;
  for (const Entry& e : entries) names.push_back(e.name);
  return names;
}

}  // namespace dspfamilies
