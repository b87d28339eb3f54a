// Parameter descriptors, their conversions and texts, and the parameter operations of Filter.
#include <gtest/gtest.h>

#include <stdexcept>

#include "Dsp.h"

using namespace Dsp;

namespace {

// One expected descriptor: the factory that builds a ParamInfo, plus the id, short name, label,
// range and default that the built object must report.
struct DescriptorRow {
  ParamInfo (*factory)();
  int id;
  const char* name;
  const char* label;
  double min, max, def;
};

// Rows run in id order 0 to 16. Two pairs share an id and short name: cutoff and center frequency
// share id 1 and "Fc", so a design holds only one of them. Pole and zero distance share the name
// "Pd" but keep distinct ids.
const DescriptorRow kRows[] = {
    {ParamInfo::defaultSampleRateParam, 0, "Fs", "Sample Rate", 11025, 192000, 44100},
    {ParamInfo::defaultCutoffFrequencyParam, 1, "Fc", "Cutoff Frequency", 10, 22040, 2000},
    {ParamInfo::defaultCenterFrequencyParam, 1, "Fc", "Center Frequency", 10, 22040, 2000},
    {ParamInfo::defaultQParam, 2, "Q", "Resonance", -4, 4, 1},
    {ParamInfo::defaultBandwidthParam, 3, "BW", "Bandwidth (Octaves)", -4, 4, 1},
    {ParamInfo::defaultBandwidthHzParam, 4, "BW", "Bandwidth (Hz)", 10, 22040, 1720},
    {ParamInfo::defaultGainParam, 5, "Gain", "Gain", -24, 24, -6},
    {ParamInfo::defaultSlopeParam, 6, "Slope", "Slope", -2, 2, 1},
    {orderParamInfo, 7, "Order", "Order", 1, 50, 2},
    {ParamInfo::defaultRippleDbParam, 8, "Ripple", "Ripple dB", 0.001, 12, 0.01},
    {ParamInfo::defaultStopDbParam, 9, "Stop", "Stopband dB", 3, 60, 48},
    {ParamInfo::defaultRolloffParam, 10, "W", "Transition Width", -16, 4, 0},
    {ParamInfo::defaultPoleRhoParam, 11, "Pd", "Pole Distance", 0, 1, 0.5},
    {ParamInfo::defaultPoleThetaParam, 12, "Pa", "Pole Angle", 0, 3.141592653589793,
     1.5707963267948966},
    {ParamInfo::defaultZeroRhoParam, 13, "Pd", "Zero Distance", 0, 1, 0.5},
    {ParamInfo::defaultZeroThetaParam, 14, "Pa", "Zero Angle", 0, 3.141592653589793,
     1.5707963267948966},
    {ParamInfo::defaultPoleRealParam, 15, "A1", "Pole Real", -1, 1, 0.25},
    {ParamInfo::defaultZeroRealParam, 16, "B1", "Zero Real", -1, 1, -0.25},
};

// SCOPED_TRACE attaches the row's label to any failure, so a mismatch names the descriptor it came
// from.
TEST(ParamInfo, StandardDescriptors) {
  for (const DescriptorRow& r : kRows) {
    const ParamInfo p = r.factory();
    SCOPED_TRACE(r.label);
    EXPECT_EQ(p.getId(), r.id);
    EXPECT_STREQ(p.getName(), r.name);
    EXPECT_STREQ(p.getLabel(), r.label);
    EXPECT_EQ(p.getMin(), r.min);
    EXPECT_EQ(p.getMax(), r.max);
    // The round-trip tolerance scales with the value. For the 44100 sample-rate default it is
    // about 4.4e-5; for the 0.01 ripple default it is about 1e-9.
    EXPECT_EQ(p.getDefaultValue(), r.def);
    // Every conversion pair is inverse on the default value.
    EXPECT_NEAR(p.toNativeValue(p.toControlValue(r.def)), r.def, 1e-9 * (1 + std::fabs(r.def)));
  }
}

// FAIL() is reached only if construction returns normally. The exception's message is compared as
// well as its type.
TEST(ParamInfo, DefaultConstructionThrows) {
  try {
    ParamInfo p;
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "invalid usage of ParamInfo");
  }
}

// For Q, control 0..1 spans the exponent range -4..4 of a base-2 scale, so the native range is
// 1/16..16. Worked example: toControlValue(4) gives log2 4 = 2, and (2 + 4) / 8 = 0.75.
TEST(ParamInfo, Conversions) {
  const ParamInfo q = ParamInfo::defaultQParam();
  EXPECT_DOUBLE_EQ(q.toNativeValue(0.5), 1);
  EXPECT_DOUBLE_EQ(q.toNativeValue(0), 1.0 / 16);
  EXPECT_DOUBLE_EQ(q.toNativeValue(1), 16);
  EXPECT_DOUBLE_EQ(q.toControlValue(4), 0.75);

  // The linear map gives 1 + 0.5 * 49 = 25.5. The expected 26 shows that the order comes back as a
  // whole number, with the half going up.
  EXPECT_EQ(orderParamInfo().toNativeValue(0.5), 26);
  EXPECT_DOUBLE_EQ(orderParamInfo().toControlValue(50), 1);

  const ParamInfo fc = ParamInfo::defaultCutoffFrequencyParam();
  EXPECT_NEAR(fc.toNativeValue(0), 10, 1e-9);
  EXPECT_NEAR(fc.toNativeValue(1), 22040, 1e-8);
  // Log scale: the midpoint is the geometric mean.
  EXPECT_NEAR(fc.toNativeValue(0.5), std::sqrt(10.0 * 22040), 1e-8);

  // The sample rate maps linearly, so control 0.5 lands on the arithmetic mean 101512.5, not the
  // geometric one.
  const ParamInfo fs = ParamInfo::defaultSampleRateParam();
  EXPECT_DOUBLE_EQ(fs.toControlValue(11025), 0);
  EXPECT_DOUBLE_EQ(fs.toNativeValue(0.5), (11025 + 192000) / 2.0);
}

// Clamping works in native units. Q is held to 1/16..16, not to the descriptor's -4..4 bounds. A
// value already inside the range comes back exactly.
TEST(ParamInfo, Clamp) {
  const ParamInfo fc = ParamInfo::defaultCutoffFrequencyParam();
  EXPECT_NEAR(fc.clamp(30000), 22040, 1e-8);
  EXPECT_NEAR(fc.clamp(5), 10, 1e-9);
  EXPECT_EQ(fc.clamp(1234), 1234);
  const ParamInfo q = ParamInfo::defaultQParam();
  EXPECT_DOUBLE_EQ(q.clamp(100), 16);
  EXPECT_DOUBLE_EQ(q.clamp(0.001), 1.0 / 16);
}

// The gain text picks its decimals from the magnitude: three below 1, two from 1 to below 10, one
// from 10 up. The sign plays no part, so -6 gets two decimals and -10 gets one.
TEST(ParamInfo, Texts) {
  const ParamInfo g = ParamInfo::defaultGainParam();
  EXPECT_EQ(g.toString(-6), "-6.00 dB");
  EXPECT_EQ(g.toString(0.01), "0.010 dB");
  EXPECT_EQ(g.toString(48), "48.0 dB");
  EXPECT_EQ(g.toString(0.999), "0.999 dB");
  EXPECT_EQ(g.toString(1), "1.00 dB");
  EXPECT_EQ(g.toString(9.5), "9.50 dB");
  EXPECT_EQ(g.toString(10), "10.0 dB");
  EXPECT_EQ(g.toString(-10), "-10.0 dB");

  const ParamInfo hz = ParamInfo::defaultBandwidthHzParam();
  // Hz texts drop the fraction toward zero: 1720.999 becomes 1720 and -3.7 becomes -3.
  EXPECT_EQ(hz.toString(1720.999), "1720 Hz");
  EXPECT_EQ(hz.toString(-3.7), "-3 Hz");
  EXPECT_EQ(hz.toString(1e30), "2147483647 Hz");  // saturates instead of overflowing

  // The order drops its fraction (4.9 becomes "4"). Q and pole distance print three decimals. The
  // text is made even for values outside the descriptor's range, such as a distance of 2.
  EXPECT_EQ(orderParamInfo().toString(4.9), "4");
  EXPECT_EQ(ParamInfo::defaultQParam().toString(0.7071), "0.707");
  EXPECT_EQ(ParamInfo::defaultPoleRhoParam().toString(2), "2.000");
}

//------------------------------------------------------------------------------

TEST(FilterParams, DefaultsAndIds) {
  // The RBJ low pass fills slots 0 to 2 with sample rate, cutoff and Q, and leaves the later slots
  // zero. findParamId maps a descriptor id to its slot, or -1 when the design lacks that id.
  FilterDesign<RBJ::Design::LowPass, 1, DirectFormI> rbj;
  const Params d = rbj.getDefaultParams();
  EXPECT_EQ(d[0], 44100);
  EXPECT_EQ(d[1], 2000);
  EXPECT_EQ(d[2], 1);
  for (int i = 3; i < 8; ++i) EXPECT_EQ(d[i], 0);
  EXPECT_EQ(rbj.findParamId(0), 0);
  EXPECT_EQ(rbj.findParamId(2), 2);
  EXPECT_EQ(rbj.findParamId(7), -1);

  // For the Butterworth band shelf, slot 1 holds the order (id 7) and slot 3 the Hz bandwidth (id
  // 4). getParamInfo throws logic_error for indexes outside the design's five slots, including
  // negative ones.
  FilterDesign<Butterworth::Design::BandShelf<50>, 1, DirectFormI> bw;
  EXPECT_EQ(bw.findParamId(0), 0);
  EXPECT_EQ(bw.findParamId(7), 1);
  EXPECT_EQ(bw.findParamId(4), 3);
  EXPECT_EQ(bw.getParamInfo(1).getId(), 7);
  EXPECT_THROW(bw.getParamInfo(5), std::logic_error);
  EXPECT_THROW(bw.getParamInfo(-1), std::logic_error);
}

// Setting one value by id must redesign exactly as a full setParams with the same value would. The
// responses are compared for exact equality.
TEST(FilterParams, SetParamAndSetParamByIdRedesign) {
  FilterDesign<RBJ::Design::LowPass, 1, DirectFormI> f;
  f.setParams(f.getDefaultParams());
  f.setParamById(1, 4000);
  EXPECT_EQ(f.getParam(1), 4000);
  FilterDesign<RBJ::Design::LowPass, 1, DirectFormI> g;
  Params p = g.getDefaultParams();
  p[1] = 4000;
  g.setParams(p);
  EXPECT_EQ(f.response(0.1), g.response(0.1));

  f.setParam(2, 2.0);
  EXPECT_EQ(f.getParam(2), 2.0);
  // Outside the design's parameters: nothing happens.
  f.setParam(3, 9);
  f.setParam(100, 9);
  f.setParamById(12, 9);
  // Reads outside the design's slots, or at a negative index, give 0.
  EXPECT_EQ(f.getParam(3), 0);
  EXPECT_EQ(f.getParam(-1), 0);
  EXPECT_EQ(f.getParams()[3], 0);
}

// copyParamsFrom carries values across by descriptor id, clamped to the receiving descriptor's
// range. Here slot 2 is the cutoff, so 30000 arrives as 22040. Ids the source lacks keep the
// receiver's defaults, such as gain -6.
TEST(FilterParams, CopyParamsFromTakesCommonIdsClamped) {
  FilterDesign<Butterworth::Design::LowPass<50>, 1, DirectFormI> from;
  Params p;
  p[0] = 96000;
  p[1] = 5;
  p[2] = 30000;
  from.setParams(p);

  FilterDesign<Butterworth::Design::LowShelf<50>, 1, DirectFormII> to;
  to.copyParamsFrom(&from);
  EXPECT_EQ(to.getParam(0), 96000);
  EXPECT_EQ(to.getParam(1), 5);
  EXPECT_NEAR(to.getParam(2), 22040, 1e-8);
  EXPECT_EQ(to.getParam(3), -6);  // gain: default
  EXPECT_EQ(to.getSetupError(), nullptr);

  // An RBJ low pass has no order; its cutoff and sample rate come over.
  FilterDesign<RBJ::Design::LowPass, 1, DirectFormI> rbj;
  // The cutoff sits in slot 1 here because RBJ designs have no order slot. Q has no counterpart in
  // the source, so it stays at its default of 1.
  rbj.copyParamsFrom(&from);
  EXPECT_EQ(rbj.getParam(0), 96000);
  EXPECT_NEAR(rbj.getParam(1), 22040, 1e-8);
  EXPECT_EQ(rbj.getParam(2), 1);

  // Without a source, every slot takes the low shelf's defaults: sample rate, order 2, cutoff
  // 2000. The result is a valid setup with no error.
  to.copyParamsFrom(nullptr);
  EXPECT_EQ(to.getParam(0), 44100);
  EXPECT_EQ(to.getParam(1), 2);
  EXPECT_EQ(to.getParam(2), 2000);
  EXPECT_EQ(to.getSetupError(), nullptr);
}

struct CatalogueRow {
  std::string name;
  Kind kind;
  int numParams;
};

// Builds one row per design from three temporaries. The family and tag arguments are not used
// here.
#define DSP_TEST_ROW(family, tag, D)                                  \
  {FilterDesign<D, 1, DirectFormI>().getName(),                       \
   FilterDesign<D, 1, DirectFormI>().getKind(),                       \
   FilterDesign<D, 1, DirectFormI>().getNumParams()},

TEST(Catalogue, NamesKindsAndCounts) {
  const CatalogueRow rows[] = {DSP_FOR_EACH_DESIGN(DSP_TEST_ROW)};
  const CatalogueRow want[] = {
      {"Butterworth Low Pass", Kind::LowPass, 3},   {"Butterworth High Pass", Kind::HighPass, 3},
      {"Butterworth Band Pass", Kind::BandPass, 4}, {"Butterworth Band Stop", Kind::BandStop, 4},
      {"Butterworth Low Shelf", Kind::LowShelf, 4}, {"Butterworth High Shelf", Kind::HighShelf, 4},
      {"Butterworth Band Shelf", Kind::BandShelf, 5}, {"RBJ Low Pass", Kind::LowPass, 3},
      {"RBJ High Pass", Kind::HighPass, 3},         {"RBJ Band Pass 1", Kind::BandPass, 3},
      {"RBJ Band Stop", Kind::BandStop, 3},         {"RBJ Low Shelf", Kind::LowShelf, 4},
      {"RBJ High Shelf", Kind::HighShelf, 4},       {"RBJ Band Shelf", Kind::BandShelf, 4},
      {"Custom One-Pole", Kind::Other, 4},          {"Custom Two-Pole", Kind::Other, 6},
  };
  // The catalogue may list more designs than are checked. Each wanted name must appear, and every
  // row with that name must match its kind and count.
  ASSERT_GE(sizeof(rows) / sizeof(rows[0]), sizeof(want) / sizeof(want[0]));
  for (const CatalogueRow& w : want) {
    bool found = false;
    for (const CatalogueRow& r : rows) {
      if (r.name != w.name) continue;
      found = true;
      EXPECT_EQ(r.kind, w.kind) << w.name;
      EXPECT_EQ(r.numParams, w.numParams) << w.name;
    }
    EXPECT_TRUE(found) << w.name;
  }
}

}  // namespace
