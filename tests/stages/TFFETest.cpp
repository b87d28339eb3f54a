#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "StageTestSupport.h"
#include "TAMIInterface.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TFFE.h"
#include "TSubStage.h"

using namespace KRV;

namespace {

const double kTs = 1e-12;
const double kTb = 8e-12;  // 8 samples per bit
const int kSpb = 8;

struct Setting : ModelSetting {
  explicit Setting(const std::string& items, double ts = kTs, double tb = kTb)
      : ModelSetting(items, ts, tb) {}
};

// Random NRZ levels held for a bit each, through a short smoothing so that samples differ.
std::vector<double> nrzWave(int bits, int spb, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<double> x(static_cast<size_t>(bits) * spb);
  double state = 0.0;
  for (int b = 0; b < bits; ++b) {
    const double level = (gen() & 1) ? 0.5 : -0.5;
    for (int s = 0; s < spb; ++s) {
      state += 0.3 * (level - state);
      x[static_cast<size_t>(b) * spb + s] = state;
    }
  }
  return x;
}

// The transversal filter written out: the signal before the first sample is steady at it.
std::vector<double> directFIR(const std::vector<double>& x, const std::vector<double>& taps,
                              int spb) {
  std::vector<double> y(x.size(), 0.0);
  for (size_t i = 0; i < x.size(); ++i)
    for (size_t k = 0; k < taps.size(); ++k) {
      const long j = static_cast<long>(i) - static_cast<long>(k) * spb;
      y[i] += taps[k] * x[j < 0 ? 0 : j];
    }
  return y;
}

}  // namespace

TEST(TFFE, PrototypeHasTagAndEmptyKeys) {
  TFFE proto;
  EXPECT_EQ(proto.getTypeTag(), "FFE");
  EXPECT_EQ(proto.getInstName(), "FFE");
  EXPECT_EQ(proto.getOwner(), nullptr);
  EXPECT_FALSE(proto.isNLTV());
  ASSERT_EQ(proto.getCfgKeys().size(), 6u);
  for (const std::string& value : proto.getCfgVals()) EXPECT_EQ(value, "");
  EXPECT_EQ(proto.getNumTaps(), 0);
}

TEST(TFFE, KeysDescriptionsAndInstanceNames) {
  Setting s("(FFE2_PARM_TAPS \"0.25 0.75\") (FFE_PARM_TAPS \"0.5 0.5\")");
  TFFE plain("FFE", &s.tree, s.model.get());
  const std::vector<std::string> keys = {"FFE_PARM_PRE1", "FFE_PARM_MAIN", "FFE_PARM_POS1",
                                         "FFE_PARM_POS2", "FFE_PARM_POS3", "FFE_PARM_TAPS"};
  const std::vector<std::string> descs = {
      "Tap weight for the pre-cursor",   "Tap weight for the signal cursor",
      "Tap weight for the post-cursor 1", "Tap weight for the post-cursor 2",
      "Tap weight for the post-cursor 3", "Tap weight for all the cursors"};
  EXPECT_EQ(plain.getCfgKeys(), keys);
  EXPECT_EQ(plain.getCfgDesc(), descs);
  EXPECT_EQ(plain.getTapWgts(), (std::vector<double>{0.5, 0.5}));

  std::unique_ptr<TSubStage> second(plain.clone("FFE2", &s.tree, s.model.get()));
  TFFE* ffe2 = dynamic_cast<TFFE*>(second.get());
  ASSERT_NE(ffe2, nullptr);
  EXPECT_EQ(ffe2->getCfgKeys()[5], "FFE2_PARM_TAPS");
  EXPECT_EQ(ffe2->getCfgKeys()[0], "FFE2_PARM_PRE1");
  EXPECT_EQ(ffe2->getTapWgts(), (std::vector<double>{0.25, 0.75}));
}

// The tap list from the keys: derived main tap, trimming, main cursor, stored values.
TEST(TFFE, TapListTable) {
  struct Case {
    const char* items;
    std::vector<double> taps;
    int main;
    std::vector<std::string> singles;  // PRE1, MAIN, POS1..3 after initialize; empty: not checked
  };
  const std::vector<Case> cases = {
      {"", {1.0}, 0, {"0.0", "X", "0.0", "0.0", "0.0"}},
      {"(FFE_PARM_TAPS \"-0.1, X, -0.2\")", {-0.1, 0.7, -0.2}, 1, {"", "", "", "", ""}},
      {"(FFE_PARM_TAPS \"0, 0.2, 0.8, 0\")", {0.2, 0.8}, 1, {}},
      {"(FFE_PARM_TAPS \"x,0.9\")", {0.1, 0.9}, 1, {}},
      {"(FFE_PARM_TAPS \"0.6,X,-0.6\")", {0.6, -0.2, -0.6}, 0, {}},
      {"(FFE_PARM_TAPS \"0,0,1,0.2,0\")", {1.0, 0.2}, 0, {}},
      {"(FFE_PARM_TAPS \"0,0,0\")", {0.0, 0.0, 0.0}, 0, {}},
      {"(FFE_PARM_TAPS \"X 0.333333333\")", {0.666667, 0.333333333}, 0, {}},
      {"(FFE_PARM_TAPS \" , \")", {}, -1, {}},
      {"(FFE_PARM_MAIN 0.7) (FFE_PARM_POS1 -0.3)", {0.7, -0.3}, 0,
       {"0.0", "0.7", "-0.3", "0.0", "0.0"}},
      {"(FFE_PARM_POS2 0.1) (FFE_PARM_PRE1 -0.05)", {-0.05, 0.85, 0.0, 0.1}, 1,
       {"-0.05", "X", "0.0", "0.1", "0.0"}},
      {"(FFE_PARM_TAPS \"0.2 0.8\") (FFE_PARM_PRE1 0.3)", {0.2, 0.8}, 1, {"", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    Setting s(c.items);
    std::unique_ptr<TFFE> made;
    try {
      made.reset(new TFFE("FFE", &s.tree, s.model.get()));
    } catch (const std::string& text) {
      ADD_FAILURE() << "raised " << text;
      continue;
    }
    const TFFE& ffe = *made;
    EXPECT_EQ(ffe.getNumTaps(), static_cast<int>(c.taps.size()));
    EXPECT_EQ(ffe.getMainIdx(), c.main);
    ASSERT_EQ(ffe.getTapWgts().size(), c.taps.size());
    for (size_t i = 0; i < c.taps.size(); ++i) EXPECT_NEAR(ffe.getTapWgts()[i], c.taps[i], 1e-15);
    for (size_t i = 0; i < c.singles.size(); ++i) EXPECT_EQ(ffe.getCfgVals()[i], c.singles[i]);
    EXPECT_TRUE(ffe.getImpResp().empty());
  }
}

TEST(TFFE, TapTextsThatAreNoNumbersFailConstruction) {
  struct Case {
    const char* items;
    const char* raised;
  };
  const std::vector<Case> cases = {
      {"(FFE_PARM_TAPS \"0.1, abc\")", "ABC"},  // the list is upper-cased
      {"(FFE_PARM_TAPS \"X, X, 0.5\")", "X"},  // only the first X is derived
      {"(FFE_PARM_MAIN X)", "X"},              // a main tap given as X is not derived
      // Commas become blanks with the replacement's resume rule: of two adjacent commas the
      // second stays.
      {"(FFE_PARM_TAPS \"0.5,,0.5\")", ",0.5"},
      // A list for a single tap, which once ran on its last item.
      {"(FFE_PARM_PRE1 \"0.05,0.1\")", "0.05,0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.items);
    Setting s(c.items);
    try {
      TFFE ffe("FFE", &s.tree, s.model.get());
      ADD_FAILURE() << "constructed";
    } catch (const std::string& text) {
      EXPECT_EQ(text, c.raised);
    }
  }
}

TEST(TFFE, PresetTapListIsTheStartOfTheList) {
  Setting s("");
  TFFE ffe("FFE", &s.tree, s.model.get());
  ASSERT_TRUE(ffe.setCfgVal("ffe_parm_taps", "0.25 0.75"));
  ffe.initialize(&s.tree);
  // "0.25 0.75" then the single keys 0.0,X,0.0,0.0,0.0: the derived tap is 1 - 1 = 0.
  EXPECT_EQ(ffe.getTapWgts(), (std::vector<double>{0.25, 0.75}));
  EXPECT_EQ(ffe.getMainIdx(), 1);

  Setting t("(FFE_PARM_TAPS \"0.5 0.5\")");
  TFFE other("FFE", &t.tree, t.model.get());
  ASSERT_TRUE(other.setCfgVal("FFE_PARM_TAPS", "0.25 0.75"));
  other.initialize(&t.tree);  // the parameter string wins
  EXPECT_EQ(other.getTapWgts(), (std::vector<double>{0.5, 0.5}));
  // The tree's value is upper-cased in place and the stage's own value stays as set.
  EXPECT_EQ(other.getCfgVals()[TFFE::PARM_TAPS], "0.25 0.75");
}

TEST(TFFE, ImpulseResponsePlacesTapsOneBitApart) {
  Setting s("(FFE_PARM_TAPS \"-0.1, X, -0.2\")");
  TFFE ffe("FFE", &s.tree, s.model.get());
  ASSERT_TRUE(ffe.setup());
  const std::vector<double>& h = ffe.getImpResp();
  ASSERT_EQ(h.size(), 3u * kSpb);
  for (size_t i = 0; i < h.size(); ++i) {
    const double expect = i == 0 ? -0.1 : i == 8 ? 0.7 : i == 16 ? -0.2 : 0.0;
    EXPECT_NEAR(h[i], expect, 1e-15) << i;
  }
  EXPECT_TRUE(ffe.reset());
}

TEST(TFFE, InitFiltersTheColumnAfterSilence) {
  Setting s("(FFE_PARM_TAPS \"-0.1, X, -0.2\")");
  TFFE ffe("FFE", &s.tree, s.model.get());
  ASSERT_TRUE(ffe.setup());
  s.model->setCallPhase(TAMIInterface::PHASE_INIT);
  std::vector<double> col(64, 0.0), tenth(64, 0.0);
  col[3] = 1.0;
  col[4] = 0.5;
  for (size_t i = 0; i < col.size(); ++i) tenth[i] = col[i] / 10;
  const std::vector<double> expect = [&] {
    std::vector<double> y(col.size(), 0.0);
    const double taps[3] = {-0.1, 0.7, -0.2};
    for (size_t i = 0; i < y.size(); ++i)
      for (int k = 0; k < 3; ++k)
        if (i >= static_cast<size_t>(k * kSpb)) y[i] += taps[k] * col[i - k * kSpb];
    return y;
  }();
  ASSERT_TRUE(ffe.calcTDResp(col.data(), static_cast<int>(col.size()), nullptr));
  ASSERT_TRUE(ffe.calcTDResp(tenth.data(), static_cast<int>(tenth.size()), nullptr));
  for (size_t i = 0; i < col.size(); ++i) {
    EXPECT_NEAR(col[i], expect[i], 1e-15) << i;
    EXPECT_NEAR(tenth[i] * 10, col[i], 1e-15) << i;
  }
  EXPECT_TRUE(ffe.getHistory().empty());
}

TEST(TFFE, SingleUnitTapPassesWavesThrough) {
  Setting s("");
  TFFE ffe("FFE", &s.tree, s.model.get());
  ASSERT_TRUE(ffe.setup());
  s.model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
  std::vector<double> x = nrzWave(50, kSpb, 3), y = x;
  ASSERT_TRUE(ffe.calcTDResp(y.data(), static_cast<int>(y.size()), nullptr));
  EXPECT_EQ(y, x);
}

TEST(TFFE, EmptyTapListPassesWavesThrough) {
  Setting s("(FFE_PARM_TAPS \" , \")");
  TFFE ffe("FFE", &s.tree, s.model.get());
  EXPECT_TRUE(ffe.setup());
  EXPECT_TRUE(ffe.getImpResp().empty());
  s.model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
  std::vector<double> x = nrzWave(10, kSpb, 4), y = x;
  ASSERT_TRUE(ffe.calcTDResp(y.data(), static_cast<int>(y.size()), nullptr));
  EXPECT_EQ(y, x);
}

// The same run cut into blocks of any size gives the transversal filter of the whole wave:
// nothing is inserted between the history and a block.
TEST(TFFE, BlocksOfAnySizeGiveTheWholeWaveFilter) {
  const char* items = "(FFE_PARM_TAPS \"-0.08, -0.15, X, -0.2, 0.05\")";
  const int bits = 9000;
  const std::vector<double> x = nrzWave(bits, kSpb, 11);

  Setting whole(items);
  TFFE ref("FFE", &whole.tree, whole.model.get());
  ASSERT_TRUE(ref.setup());
  whole.model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
  std::vector<double> all = x;
  ASSERT_TRUE(ref.calcTDResp(all.data(), static_cast<int>(all.size()), nullptr));
  const std::vector<double> direct = directFIR(x, ref.getTapWgts(), kSpb);
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(all[i], direct[i], 1e-12) << i;

  for (int blockBits : {1, 7, 64, 511, 513, 4096}) {
    SCOPED_TRACE(blockBits);
    Setting s(items);
    TFFE ffe("FFE", &s.tree, s.model.get());
    ASSERT_TRUE(ffe.setup());
    s.model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
    std::vector<double> y = x;
    const size_t block = static_cast<size_t>(blockBits) * kSpb;
    for (size_t at = 0; at < y.size(); at += block) {
      const size_t n = std::min(block, y.size() - at);
      ASSERT_TRUE(ffe.calcTDResp(y.data() + at, static_cast<int>(n), nullptr));
    }
    double worst = 0.0;
    for (size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::fabs(y[i] - all[i]));
    EXPECT_LE(worst, 1e-9);
  }
}

// A chain stage with the FFE's impulse response and nothing else: the default block
// processing, the dense FIR over every sample of the response.
class DenseFIR : public TSubStage {
public:
  DenseFIR(const std::vector<double>& h, TAMIModel* owner) : TSubStage("FIR", "FIR", 0, owner) {
    mImpResp = h;
  }
  bool setup() override { return true; }
  bool reset() override { return true; }
  bool isNLTV() const override { return false; }
  TSubStage* clone(const std::string&, const TAMIParam*, TAMIModel* owner) const override {
    return new DenseFIR(mImpResp, owner);
  }
};

// Filtering by the taps alone gives what the dense response gives, within 1e-12 (the dense
// path may go through transforms), for impulse columns and for waveforms; and the same
// samples, bit for bit, however the waveform is cut.
TEST(TFFE, TapsAloneMatchTheDenseResponseForAnyCut) {
  const std::vector<const char*> lists = {"(FFE_PARM_TAPS \"-0.05 X -0.15 -0.05 -0.02\")",
                                          "(FFE_PARM_TAPS \"-0.1, X, 0, -0.2\")",
                                          "(FFE_PARM_POS1 -0.3)"};
  for (int spb : {1, 8, 32}) {
    for (const char* items : lists) {
      SCOPED_TRACE(std::string(items) + " spb " + std::to_string(spb));
      const std::vector<double> x = nrzWave(3000, spb, 5);
      Setting s(items, kTs, kTs * spb);
      TFFE ffe("FFE", &s.tree, s.model.get());
      ASSERT_TRUE(ffe.setup());
      DenseFIR dense(ffe.getImpResp(), s.model.get());

      s.model->setCallPhase(TAMIInterface::PHASE_INIT);
      std::vector<double> col(x.begin(), x.begin() + 700), want = col;
      ASSERT_TRUE(ffe.calcTDResp(col.data(), static_cast<int>(col.size()), nullptr));
      ASSERT_TRUE(dense.calcTDResp(want.data(), static_cast<int>(want.size()), nullptr));
      for (size_t i = 0; i < col.size(); ++i) ASSERT_NEAR(col[i], want[i], 1e-12) << i;

      s.model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
      std::vector<double> whole = x;
      want = x;
      ASSERT_TRUE(ffe.calcTDResp(whole.data(), static_cast<int>(whole.size()), nullptr));
      ASSERT_TRUE(dense.calcTDResp(want.data(), static_cast<int>(want.size()), nullptr));
      for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(whole[i], want[i], 1e-12) << i;

      for (size_t cut : {size_t(1), size_t(31), size_t(32), size_t(33), size_t(1000)}) {
        SCOPED_TRACE(cut);
        TFFE cutStage("FFE", &s.tree, s.model.get());
        ASSERT_TRUE(cutStage.setup());
        std::vector<double> y = x;
        for (size_t at = 0; at < y.size(); at += cut) {
          const size_t n = std::min(cut, y.size() - at);
          ASSERT_TRUE(cutStage.calcTDResp(y.data() + at, static_cast<int>(n), nullptr));
        }
        ASSERT_EQ(y, whole);
      }
    }
  }
}

namespace {

// The dense response summed out in full: every sample of the impulse response, zeros
// included, from its last sample to its first, with `before` standing for every input before
// the first one.
std::vector<double> denseSum(const std::vector<double>& x, const std::vector<double>& h,
                             double before) {
  std::vector<double> y(x.size());
  for (size_t i = 0; i < x.size(); ++i) {
    double sum = 0.0;
    for (size_t j = h.size(); j-- > 0;) {
      const long at = static_cast<long>(i) - static_cast<long>(j);
      sum += h[j] * (at < 0 ? before : x[static_cast<size_t>(at)]);
    }
    y[i] = sum;
  }
  return y;
}

}  // namespace

// Filtering by the taps alone leaves out only products with the response's zeros, so it gives
// the dense sum bit for bit: for an impulse column after silence, and for a waveform steady at
// its first sample before it, however the waveform is cut.
TEST(TFFE, TapsAloneGiveTheDenseSumBitForBit) {
  const std::vector<const char*> lists = {"(FFE_PARM_TAPS \"-0.05 X -0.15\")",
                                          "(FFE_PARM_TAPS \"-0.08, -0.15, X, -0.2, 0.05\")",
                                          "(FFE_PARM_POS1 -0.3)"};
  for (int spb : {1, 5, 32}) {
    for (const char* items : lists) {
      SCOPED_TRACE(std::string(items) + " spb " + std::to_string(spb));
      const std::vector<double> x = nrzWave(400, spb, 9);
      Setting s(items, kTs, kTs * spb);
      TFFE init("FFE", &s.tree, s.model.get());
      ASSERT_TRUE(init.setup());
      const std::vector<double>& h = init.getImpResp();

      s.model->setCallPhase(TAMIInterface::PHASE_INIT);
      std::vector<double> col(x.begin(), x.begin() + 300);
      const std::vector<double> colWant = denseSum(col, h, 0.0);
      ASSERT_TRUE(init.calcTDResp(col.data(), static_cast<int>(col.size()), nullptr));
      ASSERT_EQ(col, colWant);

      s.model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
      const std::vector<double> want = denseSum(x, h, x[0]);
      for (size_t cut : {size_t(1), size_t(3), size_t(32), size_t(1001), x.size()}) {
        SCOPED_TRACE(cut);
        TFFE ffe("FFE", &s.tree, s.model.get());
        ASSERT_TRUE(ffe.setup());
        std::vector<double> y = x;
        for (size_t at = 0; at < y.size(); at += cut) {
          const size_t n = std::min(cut, y.size() - at);
          ASSERT_TRUE(ffe.calcTDResp(y.data() + at, static_cast<int>(n), nullptr));
        }
        ASSERT_EQ(y, want);
      }
    }
  }
}

TEST(TFFE, ChainNamesBuildRenamedStages) {
  Setting s("(MDL_SUB_MODS \"FFE2 FFE\") (FFE2_PARM_TAPS \"0.5 0.5\") (FFE_PARM_POS1 -0.25)");
  std::unique_ptr<TAMIModel> model(TAMIModel::buildAMIModel(&s.tree, "test", kTs, kTb));
  ASSERT_EQ(model->getStages().size(), 2u);
  const TFFE* first = dynamic_cast<const TFFE*>(model->getStages()[0]);
  const TFFE* second = dynamic_cast<const TFFE*>(model->getStages()[1]);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->getInstName(), "FFE2");
  EXPECT_EQ(first->getTapWgts(), (std::vector<double>{0.5, 0.5}));
  EXPECT_EQ(second->getTapWgts(), (std::vector<double>{0.75, -0.25}));
  EXPECT_FALSE(model->isNLTV());
}
