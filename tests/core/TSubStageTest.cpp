/*
 * Tests the default FIR block processing of a stage, plus how stages read their keys and times, by
 * building a model over a single test stage from parameter text. Each Init goes through the
 * model's calInit and each GetWave through its getWave, and the results are checked against
 * hand-worked cases and a numpy reference file. OneStage must register the prototype before the
 * model is built and unregister everything right after, so no test leaves types behind for the
 * next one. Key renaming, the value helpers, the sample and bit counts and the refusal of zero,
 * negative or unreadable times are checked directly on the stage.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TException.h"
#include "TFIRBlock.h"
#include "TLogger.h"
#include "../fir/FirStreams.h"
#include "TestStages.h"

using namespace KRV;
using namespace KRV::test;

namespace {

// A model over one test stage of the given tag, built from the parameter text.
struct OneStage {
  // Declared before model so it is destroyed after it: the prototype outlives the model built from
  // it.
  std::unique_ptr<TTestStage> proto;
  std::unique_ptr<TAMIModel> model;
  TTestStage* stage = nullptr;

  // stage stays null when the parameters yield no stages, so callers assert on it before use.
  OneStage(const std::string& params, const std::string& tag = "FFE", double si = 1e-12,
           double bt = 32e-12) {
    proto.reset(new TTestStage(tag));
    TAMIModel::regModule(proto.get());
    TAMIParam tree;
    tree.parseData(params.c_str());
    model.reset(new TAMIModel(&tree, "m", si, bt));
    // Unregistering right away keeps the static registry empty between tests; the prototype itself
    // is still owned by proto.
    TAMIModel::unregAll();
    if (!model->getStages().empty()) stage = static_cast<TTestStage*>(model->getStages()[0]);
  }
};

struct RefCase {
  std::string name;
  Vec h, init, initOut, wave, waveOut;
  std::vector<int> blocks;
};

// Each line starts with a tag: "case NAME" opens a new case, and any other tag is followed by a
// count n and n values. "blocks" sets the GetWave block sizes, h, init, init_out and wave fill
// their vectors, and any other tag fills waveOut.
std::vector<RefCase> readReference() {
  std::ifstream in(CORE_TEST_REF "/fir_blocks.txt");
  std::vector<RefCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string tag;
    words >> tag;
    if (tag == "case") {
      cases.emplace_back();
      words >> cases.back().name;
      continue;
    }
    size_t n = 0;
    words >> n;
    RefCase& c = cases.back();
    if (tag == "blocks") {
      c.blocks.resize(n);
      for (int& b : c.blocks) words >> b;
      continue;
    }
    Vec* v = tag == "h" ? &c.h : tag == "init" ? &c.init : tag == "init_out" ? &c.initOut
           : tag == "wave" ? &c.wave : &c.waveOut;
    v->resize(n);
    for (double& d : *v) words >> d;
  }
  return cases;
}

// Seventeen significant digits make each double survive the trip through the parameter text, e.g.
// {1, 0.5} becomes "1,0.5" with no spaces.
std::string taps(const Vec& h) {
  std::ostringstream out;
  out.precision(17);
  for (size_t i = 0; i < h.size(); ++i) out << (i ? "," : "") << h[i];
  return out.str();
}

}  // namespace

// The cases of the default block processing, through a model's Init and GetWave.
TEST(TSubStage, DefaultBlockProcessingTable) {
  // columns is the Init matrix column by column; the first column's length is the row count and
  // the rest are aggressors.
  struct Case {
    const char* what;
    const char* taps;  // null: no response
    std::vector<Vec> columns, columnsOut;
    std::vector<Vec> blocks, blocksOut;
    Vec history;  // after the last block
  };
  const double a = 1.5, b = -2.0, c = 4.0, d = 0.25, e = 8.0;
  // Traced for taps 1,1,1,1: history starts filled with the first sample, so {1,2,3,4,5} gives
  // 1+1+1+1=4, then 1+1+1+2=5, up to 2+3+4+5=14. The block {10} gives 3+4+5+10=22, and the kept
  // history ends as the last L-1=3 samples {10,20,30}. Init columns are each convolved alone and
  // cut to their length, so no sample carries between columns.
  const std::vector<Case> cases = {
      {"empty response", nullptr, {{a, b, c}}, {{a, b, c}}, {{a, b, c}, {d, e}}, {{a, b, c}, {d, e}}, {}},
      {"one tap scales", "2", {{a, b, c}}, {{2 * a, 2 * b, 2 * c}}, {{a, b, c}, {d}},
       {{2 * a, 2 * b, 2 * c}, {2 * d}}, {}},
      {"two taps", "1,1", {{a, b, c}, {d, e, a}}, {{a, a + b, b + c}, {d, d + e, e + a}},
       {{a, b, c}, {d, e}}, {{2 * a, a + b, b + c}, {c + d, d + e}}, {e}},
      {"blocks shorter than L-1", "1,1,1,1", {{1, 2}}, {{1, 3}},
       {{1, 2, 3, 4, 5}, {10}, {20, 30}, {}}, {{4, 5, 7, 10, 14}, {22}, {39, 65}, {}}, {10, 20, 30}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string params = "(m (MDL_SUB_MODS FFE)";
    if (k.taps) params += std::string(" (FFE_TAPS ") + k.taps + ")";
    params += ")";
    OneStage one(params);
    ASSERT_NE(one.stage, nullptr);

    // The columns are laid end to end, so the matrix is column-major as calInit reads it.
    Vec matrix;
    for (const Vec& col : k.columns) matrix.insert(matrix.end(), col.begin(), col.end());
    one.model->setCallPhase(TAMIInterface::PHASE_INIT);
    EXPECT_TRUE(one.model->calInit(matrix.data(), static_cast<long>(k.columns[0].size()),
                                   static_cast<long>(k.columns.size()) - 1, 1e-12, 32e-12,
                                   nullptr, nullptr, nullptr));
    Vec want;
    for (const Vec& col : k.columnsOut) want.insert(want.end(), col.begin(), col.end());
    EXPECT_EQ(matrix, want);
    EXPECT_TRUE(one.stage->getHistory().empty());  // Init never touches the history

    one.model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
    // Blocks share one stage, so each output depends on the history left by the block before,
    // including after an empty block.
    for (size_t i = 0; i < k.blocks.size(); ++i) {
      Vec block = k.blocks[i];
      EXPECT_TRUE(one.model->getWave(block.data(), static_cast<long>(block.size()), nullptr, nullptr));
      EXPECT_EQ(block, k.blocksOut[i]) << "block " << i;
    }
    EXPECT_EQ(one.stage->getHistory(), k.history);
  }
}

// numpy's convolution of a short and a long response over an Init column and uneven GetWave
// blocks, through the stage (the path it picks) and through the engine on every path.
TEST(TSubStage, MatchesNumpyOnEveryBlock) {
  // The reference file must hold exactly two cases, one with a short and one with a long response.
  const std::vector<RefCase> cases = readReference();
  ASSERT_EQ(cases.size(), 2u);
  for (const RefCase& rc : cases) {
    SCOPED_TRACE(rc.name);
    OneStage one("(m (MDL_SUB_MODS FFE) (FFE_TAPS " + taps(rc.h) + "))");
    ASSERT_NE(one.stage, nullptr);
    Vec column = rc.init;
    one.model->setCallPhase(TAMIInterface::PHASE_INIT);
    ASSERT_TRUE(one.model->calInit(column.data(), static_cast<long>(column.size()), 0, 1e-12,
                                   32e-12, nullptr, nullptr, nullptr));
    // The response length equal to the tap count shows every tap was parsed.
    ASSERT_EQ(one.stage->getImpResp().size(), rc.h.size());
    EXPECT_LE(relErr(column, rc.initOut), 1e-12);

    one.model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
    size_t at = 0;
    for (int n : rc.blocks) {
      // Consecutive slices of the reference wave; the block sizes must sum to no more than the
      // wave's length.
      Vec block(rc.wave.begin() + at, rc.wave.begin() + at + n);
      Vec want(rc.waveOut.begin() + at, rc.waveOut.begin() + at + n);
      ASSERT_TRUE(one.model->getWave(block.data(), n, nullptr, nullptr));
      EXPECT_LE(relErr(block, want), 1e-12) << "block at " << at;
      at += n;
    }

    std::vector<size_t> blocks(rc.blocks.begin(), rc.blocks.end());
    // The engine is run once for each frame size in kPaths. The Init column starts from 0.0, and
    // GetWave starts from the wave's first sample, as the table test shows the stage doing.
    for (size_t frame : kPaths) {
      EXPECT_LE(relErr(stream(rc.h, rc.init, frame, {rc.init.size()}, 0.0), rc.initOut), 1e-12)
          << "frame " << frame;
      EXPECT_LE(relErr(stream(rc.h, rc.wave, frame, blocks, rc.wave[0]), rc.waveOut), 1e-12)
          << "frame " << frame;
    }
  }
}

// Two instances of one type: the second's keys take its instance name, and the lower-case key
// ctle2_taps still finds CTLE2_TAPS.
TEST(TSubStage, KeysTakeTheInstanceName) {
  TTestStage proto("CTLE");
  TAMIModel::regModule(&proto);
  TAMIParam tree;
  tree.parseData("(m (MDL_SUB_MODS CTLE,CTLE2) (CTLE_TAPS 1) (ctle2_taps 2) (CTLE2_FAIL reset))");
  TAMIModel model(&tree, "m", 1e-12, 32e-12);
  TAMIModel::unregAll();
  ASSERT_EQ(model.getStages().size(), 2u);
  auto* first = static_cast<TTestStage*>(model.getStages()[0]);
  auto* second = static_cast<TTestStage*>(model.getStages()[1]);
  EXPECT_EQ(first->key(0), "CTLE_TAPS");
  EXPECT_EQ(first->value(0), "1");
  EXPECT_EQ(second->key(0), "CTLE2_TAPS");
  EXPECT_EQ(second->key(1), "CTLE2_FAIL");
  EXPECT_EQ(second->value(0), "2");
  // UPPER_CASE is applied to the _FAIL key only, so "reset" is stored as RESET and matches the
  // stage's checks.
  EXPECT_EQ(second->value(1), "RESET");  // upper-cased rule
}

TEST(TSubStage, ValueRules) {
  const char* const modes[] = {"MODE_DFE_ONLY", "MODE_CDR_ONLY", "MODE_DFE_CDR"};
  // Matching ignores case, needs the whole word (MODE_DFE is no match), and gives -1 for an empty
  // value or a count of zero.
  EXPECT_EQ(TLnkStage::getEnumIdx("mode_dfe_cdr", modes, 3), 2);
  EXPECT_EQ(TLnkStage::getEnumIdx("MODE_CDR_ONLY", modes, 3), 1);
  EXPECT_EQ(TLnkStage::getEnumIdx("", modes, 3), -1);
  EXPECT_EQ(TLnkStage::getEnumIdx("MODE_DFE_CDR", modes, 0), -1);
  EXPECT_EQ(TLnkStage::getEnumIdx("MODE_DFE", modes, 3), -1);

  // The first character decides: T, Y or 1 in any case is true, so "10" is true, while " T"
  // (leading space) and "on" are false.
  for (const char* yes : {"T", "true", "Yes", "y", "1", "10"}) EXPECT_TRUE(TLnkStage::isTrue(yes)) << yes;
  for (const char* no : {"", "F", "0", "no", " T", "on"}) EXPECT_FALSE(TLnkStage::isTrue(no)) << no;

  // The last comma-separated item is trimmed of spaces; input with no non-empty item gives "".
  EXPECT_EQ(TLnkStage::lastItem("1e-3, 2e-3"), "2e-3");
  EXPECT_EQ(TLnkStage::lastItem(" 5 "), "5");
  EXPECT_EQ(TLnkStage::lastItem(",,,"), "");
  EXPECT_EQ(TLnkStage::lastItem(""), "");
}

// Samples per bit is bit time over sample interval: 100e-12/3.125e-12=32, and 100 samples make 3
// whole bits. MDL_SAMP_INT overrides the caller's interval: 100/2=50 per bit, and 100 samples make
// 2 bits. The third case needs the ratio of two computed doubles to still give 32.
TEST(TSubStage, SampleAndBitCounts) {
  struct {
    const char* params;
    double si, bt;
    int perBit, bitsOf100;
    double seenSampInt;
  } cases[] = {
      {"(m (MDL_SUB_MODS FFE))", 3.125e-12, 100e-12, 32, 3, 3.125e-12},
      {"(m (MDL_SUB_MODS FFE) (MDL_SAMP_INT 2e-12))", 3.125e-12, 100e-12, 50, 2, 2e-12},
      {"(m (MDL_SUB_MODS FFE))", 1.0 / (32 * 28e9), 1.0 / 28e9, 32, 3, 1.11607e-12},
  };
  for (const auto& c : cases) {
    OneStage one(c.params, "FFE", c.si, c.bt);
    ASSERT_NE(one.stage, nullptr);
    EXPECT_EQ(one.stage->getNumSamp(), c.perBit);
    EXPECT_EQ(one.stage->getNumBits(100), c.bitsOf100);
    EXPECT_DOUBLE_EQ(one.stage->getSampInt(), c.seenSampInt);
  }
}

// Times of "0" or that do not read are refused with a message instead of dividing by zero.
TEST(TSubStage, BadTimesEndTheOperation) {
  std::ostringstream stream;
  TLogger::getInstance()->setAMIStream(&stream);
  ::testing::internal::CaptureStderr();
  struct {
    const char* params;
    const char* key;
  } cases[] = {
      {"(m (MDL_SUB_MODS FFE) (MDL_SAMP_INT 0))", "MDL_SAMP_INT"},
      {"(m (MDL_SUB_MODS FFE) (MDL_BIT_TIME 0))", "MDL_BIT_TIME"},
      {"(m (MDL_SUB_MODS FFE) (MDL_SAMP_INT -1e-12))", "MDL_SAMP_INT"},
  };
  for (const auto& c : cases) {
    OneStage one(c.params);
    for (int which = 0; which < 2; ++which) {
      try {
        if (which == 0) one.stage->getNumSamp();
        else one.stage->getNumBits(10);
        ADD_FAILURE() << c.params << " did not fail";
      } catch (TException* e) {
        EXPECT_NE(std::string(e->what()).find(c.key), std::string::npos) << e->what();
        // The exception is thrown as a pointer, so the catcher owns it and must delete it.
        delete e;
      }
    }
  }
  OneStage text("(m (MDL_SUB_MODS FFE) (MDL_BIT_TIME fast))");
  // An unreadable bit time ends getNumSamp with a std::string instead, after the fatal F[021]
  // message checked below.
  EXPECT_THROW(text.stage->getNumSamp(), std::string);
  ::testing::internal::GetCapturedStderr();
  TLogger::getInstance()->setAMIStream(nullptr);
  EXPECT_NE(stream.str().find("F[021]: Required Config setting MDL_SAMP_INT is not set or invalid."),
            std::string::npos);
}
