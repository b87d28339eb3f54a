// Presetting the real link stages: the feed-forward equaliser, whose taps are rebuilt from the
// preset values, and the decision-feedback equaliser with the clock-data recovery it owns as a
// sub-configuration.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "KRVAMIEntry.h"
#include "TAMIInterface.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TCDR.h"
#include "TCTLE.h"
#include "TDFE.h"
#include "TFFE.h"
#include "TException.h"
#include "TLogger.h"
#include "../support/InitResults.h"
#include "../support/CapturedLog.h"

using namespace KRV;

namespace {

// A model of the tree whose chain is built from one stage type.
template <class Stage>
std::unique_ptr<TAMIModel> chainOf(const TAMIParam& tree) {
  Stage proto;
  TAMIModel::regModule(&proto);
  std::unique_ptr<TAMIModel> model(new TAMIModel(&tree, "m", 1e-12, 32e-12));
  TAMIModel::unregAll();
  return model;
}

// The model's parameter step on the string; a fatal line fails the test.
void parameterStep(TAMIModel& model, TAMIParam& tree, const std::string& params) {
  std::vector<char> buf(params.begin(), params.end());
  buf.push_back('\0');
  try {
    model.parsePrm(buf.data(), &tree);
  } catch (TException* e) {
    ADD_FAILURE() << e->what();
    delete e;
  }
}

std::string valueOf(const TCfgObject& obj, const std::string& key) {
  const auto& keys = obj.getCfgKeys();
  for (size_t i = 0; i < keys.size(); ++i)
    if (keys[i] == key) return obj.getCfgVals()[i];
  return "<no key " + key + ">";
}

}  // namespace

TEST(PresetStages, DFEAndItsCDR) {
  const std::string file = ::testing::TempDir() + "presets_dfe_table.csv";
  {
    std::ofstream out(file.c_str());
    out << "DFE_PARM_GAIN,DFE_PARM_TAPS,CDR_PARM_DELTA,CDR_PARM_ALPHA,DFE2_PARM_GAIN\n"
           "0.01,0.1 -0.05 0.02,1e-3,0.5,0.02\n";
  }
  std::string params = "(m (MDL_SUB_MODS \"DFE DFE2\") (DFE_PARM_MODE MODE_DFE_CDR)"
                       " (DFE2_PARM_MODE MODE_DFE_CDR) (CDR_PARM_ALPHA 0.25)"
                       " (MDL_IDX_FILE " + file + ") (MDL_IDX_VALU 0))";
  TAMIParam tree;
  ASSERT_TRUE(tree.parseData(params.c_str()));
  Captured log;
  std::unique_ptr<TAMIModel> model = chainOf<TDFE>(tree);
  ASSERT_EQ(model->getStages().size(), 2u);
  parameterStep(*model, tree, params);
  const TDFE& dfe = *static_cast<TDFE*>(model->getStages()[0]);
  const TDFE& dfe2 = *static_cast<TDFE*>(model->getStages()[1]);
  ASSERT_NE(dfe.getCDR(), nullptr);
  ASSERT_NE(dfe2.getCDR(), nullptr);
  EXPECT_EQ(valueOf(dfe, "DFE_PARM_GAIN"), "0.01");
  EXPECT_EQ(valueOf(dfe, "DFE_PARM_TAPS"), "0.1,-0.05,0.02");
  EXPECT_EQ(valueOf(*dfe.getCDR(), "CDR_PARM_DELTA"), "1e-3");
  // The clock recovery took the table's value, then the string's own again.
  EXPECT_EQ(valueOf(*dfe.getCDR(), "CDR_PARM_ALPHA"), "0.25");
  EXPECT_EQ(valueOf(dfe2, "DFE2_PARM_GAIN"), "0.02");
  // Every clock recovery is named CDR and reads the same keys: the first in the chain gets them.
  EXPECT_NE(valueOf(*dfe2.getCDR(), "CDR_PARM_DELTA"), "1e-3");
  EXPECT_TRUE(log.has("I[016]: DFE: set DFE_PARM_TAPS to 0.1,-0.05,0.02 ...\n")) << log.stream.str();
  EXPECT_TRUE(log.has("I[016]: CDR: set CDR_PARM_DELTA to 1e-3 ...\n")) << log.stream.str();
  EXPECT_TRUE(log.has("I[016]: DFE2: set DFE2_PARM_GAIN to 0.02 ...\n")) << log.stream.str();
  std::remove(file.c_str());
}

TEST(PresetStages, FFETapsFromTheTable) {
  const std::string file = ::testing::TempDir() + "presets_ffe_table.csv";
  {
    std::ofstream out(file.c_str());
    out << "FFE_PARM_PRE1,FFE_PARM_POS1\n-0.1,-0.2\n";
  }
  struct {
    const char* more;
    std::vector<double> taps;
    int mainIdx;
  } cases[] = {
      // The main tap is derived from the preset neighbours.
      {"", {-0.1, 0.7, -0.2}, 1},
      // A key the string gives wins over the table.
      {" (FFE_PARM_POS1 -0.05)", {-0.1, 0.85, -0.05}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.more);
    std::string params = std::string("(m (MDL_SUB_MODS FFE) (MDL_IDX_FILE ") + file +
                         ") (MDL_IDX_VALU 0)" + c.more + ")";
    TAMIParam tree;
    ASSERT_TRUE(tree.parseData(params.c_str()));
    Captured log;
    std::unique_ptr<TAMIModel> model = chainOf<TFFE>(tree);
    ASSERT_EQ(model->getStages().size(), 1u);
    const TFFE& ffe = *static_cast<TFFE*>(model->getStages()[0]);
    ASSERT_EQ(ffe.getTapWgts().size(), c.more[0] ? 2u : 1u);  // before the preset
    parameterStep(*model, tree, params);
    ASSERT_EQ(ffe.getTapWgts().size(), c.taps.size());
    for (size_t i = 0; i < c.taps.size(); ++i) EXPECT_NEAR(ffe.getTapWgts()[i], c.taps[i], 1e-12);
    EXPECT_EQ(ffe.getMainIdx(), c.mainIdx);
    EXPECT_TRUE(log.has("I[016]: FFE: set FFE_PARM_PRE1 to -0.1 ...\n")) << log.stream.str();
  }
  std::remove(file.c_str());
}

namespace {

const double kStep = 3.125e-12;
const double kBit = 100e-12;
const char* const kClock =
    "(CDR_PARM_DELTA 0.2)(CDR_PARM_ALPHA 0.02)(CDR_PARM_LOCK 64)(CDR_PARM_LOCTOL 0.5)"
    "(CDR_PARM_LOCLEN 16)";
const char* const kPoleZero =
    "(CTLE_PARM_TYPE CTLE_DATA_PZDT)(CTLE_PARM_POLE \"4 10 25\")(CTLE_PARM_ZERO \"1.5 20\")"
    "(CTLE_PARM_OFST 0)";

struct InitRun {
  long rc = 0;
  std::string msg;
  std::vector<double> column;
  void* handle = nullptr;
  const TAMIModel* model() const {
    return dynamic_cast<const TAMIModel*>(openObject(handle));
  }
  ~InitRun() {
    if (handle) AMI_Close(handle);
  }
};

// AMI_Init of the chain with the keys, presetting row 0 of a table of one column when one is
// given, on a unit sample.
void runInit(const std::string& keys, const std::string& column, const std::string& cell,
             InitRun& r) {
  std::string params = "(m " + keys;
  if (!column.empty()) {
    const std::string file = ::testing::TempDir() + "presets_fixed.csv";
    std::ofstream(file.c_str()) << column << "\n" << cell << "\n";
    params += "(MDL_IDX_FILE " + file + ")(MDL_IDX_VALU 0)";
  }
  params += ")";
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  r.column.assign(256, 0.0);
  r.column[10] = 1.0;
  char* out = nullptr;
  char* msg = nullptr;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  r.rc = AMI_Init(r.column.data(), static_cast<long>(r.column.size()), 0, kStep, kBit,
                  text.data(), &out, &r.handle, &msg);
  ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();
  r.msg = msg ? msg : "";
}

using initresults::complaints;

const TSubStage& firstStage(const InitRun& r) {
  static const TDFE none;
  const TAMIModel* model = r.model();
  if (!model || model->getStages().empty()) {
    ADD_FAILURE() << "no model: " << r.msg;
    return none;
  }
  return *model->getStages()[0];
}

}  // namespace

// Keys a stage takes when the model is built, set from a preset table: the DFE's modulation and
// the CTLE's switch apply; the DFE's mode and whether the CTLE adapts, fixed by then, are not
// taken from the table, which is said, naming the key and the value; a value outside its list
// is refused as from the string. The string's own values win over the table's.
TEST(PresetStages, ValuesFixedWhenTheModelIsBuilt) {
  // The stage types register themselves when their code is linked in.
  const TCTLE ctleType;
  const TDFE dfeType;
  const std::string dfe = std::string("(MDL_SUB_MODS DFE)") + kClock;
  const std::string nrz = dfe + "(DFE_PARM_MODU MOD_TYPE_NRZ)";
  const std::string ctle = std::string("(MDL_SUB_MODS CTLE)") + kPoleZero;
  struct Case {
    std::string keys, column, cell;
    long rc;
    std::vector<std::string> lines;
    std::function<void(const InitRun&)> check;
  };
  const auto mode = [](int want, const char* value) {
    return [want, value](const InitRun& r) {
      const TDFE& stage = static_cast<const TDFE&>(firstStage(r));
      EXPECT_EQ(stage.getMode(), want);
      EXPECT_EQ(valueOf(stage, "DFE_PARM_MODE"), value);
      EXPECT_EQ(stage.getCDR() != nullptr, want != TDFE::MODE_DFE_ONLY);
    };
  };
  const std::vector<Case> cases = {
      {nrz, "DFE_PARM_MODE", "MODE_CDR_ONLY", 1,
       {"W[000]: DFE: DFE_PARM_MODE value \"MODE_CDR_ONLY\" is not used: the mode is fixed when "
        "the model is built, by the parameter string (MODE_DFE_CDR when it gives none); "
        "MODE_DFE_CDR runs"},
       mode(TDFE::MODE_DFE_CDR, "MODE_DFE_CDR")},
      {nrz, "DFE_PARM_MODE", "mode_dfe_cdr", 1, {}, mode(TDFE::MODE_DFE_CDR, "mode_dfe_cdr")},
      {"(MDL_SUB_MODS DFE)(DFE_PARM_MODE MODE_DFE_ONLY)(DFE_PARM_MODU MOD_TYPE_NRZ)",
       "DFE_PARM_MODE", "MODE_CDR_ONLY", 1, {}, mode(TDFE::MODE_DFE_ONLY, "MODE_DFE_ONLY")},
      // The modulation a table gives is the one the stage slices.
      {dfe, "DFE_PARM_MODU", "MOD_TYPE_PAM4", 1, {},
       [](const InitRun& r) {
         const TDFE& stage = static_cast<const TDFE&>(firstStage(r));
         EXPECT_EQ(stage.getModType(), TDFE::MOD_TYPE_PAM4);
         EXPECT_EQ(stage.getSlicerLvls().size(), 3u);
       }},
      {nrz + "(DFE_PARM_GAIN 0.05)", "DFE_PARM_GAIN", "0.01", 1, {},
       [](const InitRun& r) { EXPECT_EQ(valueOf(firstStage(r), "DFE_PARM_GAIN"), "0.05"); }},
      // The CTLE switched off by the table passes the column through.
      {ctle, "CTLE_ISENABLED", "F", 1, {},
       [](const InitRun& r) {
         EXPECT_EQ(valueOf(firstStage(r), "CTLE_ISENABLED"), "F");
         EXPECT_EQ(r.column[10], 1.0);
         EXPECT_EQ(r.column[11], 0.0);
       }},
      {ctle, "CTLE_PARM_MODE", "CTLE_MODE_CTLEADP", 1,
       {"W[000]: CTLE: CTLE_PARM_MODE value \"CTLE_MODE_CTLEADP\" does not make the CTLE "
        "adaptive: whether it adapts is fixed when the model is built, by the parameter string; "
        "it does not adapt"},
       [](const InitRun& r) { EXPECT_NE(r.column[11], 0.0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys + " " + c.column + " " + c.cell);
    InitRun r;
    runInit(c.keys, c.column, c.cell, r);
    EXPECT_EQ(r.rc, c.rc) << r.msg;
    EXPECT_EQ(complaints(r.msg), c.lines) << r.msg;
    if (r.handle) c.check(r);
  }

  // Values outside their words: what the table's value gives is what the string's gives.
  struct Same {
    std::string keys, key, value;
  };
  for (const Same& s : {Same{nrz, "DFE_PARM_MODE", "MODE_CDR"},
                        Same{ctle, "CTLE_ISENABLED", "maybe"}}) {
    SCOPED_TRACE(s.key + " " + s.value);
    InitRun fromString, fromTable;
    runInit(s.keys + "(" + s.key + " " + s.value + ")", "", "", fromString);
    runInit(s.keys, s.key, s.value, fromTable);
    EXPECT_EQ(fromTable.rc, fromString.rc) << fromTable.msg;
    std::vector<std::string> table = complaints(fromTable.msg);
    const std::vector<std::string> string = complaints(fromString.msg);
    ASSERT_FALSE(string.empty());
    // (A refused AMI_Init adds its own last line, which names the step.)
    if (fromString.rc == 0) {
      ASSERT_GE(table.size(), string.size() - 1) << fromTable.msg;
      table.resize(string.size() - 1);
      EXPECT_EQ(table, std::vector<std::string>(string.begin(), string.end() - 1));
    } else {
      EXPECT_EQ(table, string);
    }
    EXPECT_EQ(fromTable.column, fromString.column);
  }
}
