// Presetting the real link stages: the feed-forward equaliser, whose taps are rebuilt from the
// preset values, and the decision-feedback equaliser with the clock-data recovery it owns as a
// sub-configuration.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TCDR.h"
#include "TDFE.h"
#include "TFFE.h"
#include "TException.h"
#include "TLogger.h"

using namespace KRV;

namespace {

struct Captured {
  std::ostringstream stream;
  Captured() {
    TLogger::getInstance()->setEchoOut(false);
    TLogger::getInstance()->setAMIStream(&stream);
    ::testing::internal::CaptureStderr();
  }
  ~Captured() {
    ::testing::internal::GetCapturedStderr();
    TLogger::getInstance()->setAMIStream(nullptr);
  }
  bool has(const std::string& part) const { return stream.str().find(part) != std::string::npos; }
};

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
  std::unique_ptr<TAMIModel> model;
  {
    TDFE proto;
    TAMIModel::regModule(&proto);
    model.reset(new TAMIModel(&tree, "m", 1e-12, 32e-12));
    TAMIModel::unregAll();
  }
  ASSERT_EQ(model->getStages().size(), 2u);
  std::vector<char> buf(params.begin(), params.end());
  buf.push_back('\0');
  try {
    model->parsePrm(buf.data(), &tree);
  } catch (TException* e) {
    ADD_FAILURE() << e->what();
    delete e;
  }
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
    std::unique_ptr<TAMIModel> model;
    {
      TFFE proto;
      TAMIModel::regModule(&proto);
      model.reset(new TAMIModel(&tree, "m", 1e-12, 32e-12));
      TAMIModel::unregAll();
    }
    ASSERT_EQ(model->getStages().size(), 1u);
    const TFFE& ffe = *static_cast<TFFE*>(model->getStages()[0]);
    ASSERT_EQ(ffe.getTapWgts().size(), c.more[0] ? 2u : 1u);  // before the preset
    std::vector<char> buf(params.begin(), params.end());
    buf.push_back('\0');
    try {
      model->parsePrm(buf.data(), &tree);
    } catch (TException* e) {
      ADD_FAILURE() << e->what();
      delete e;
    }
    ASSERT_EQ(ffe.getTapWgts().size(), c.taps.size());
    for (size_t i = 0; i < c.taps.size(); ++i) EXPECT_NEAR(ffe.getTapWgts()[i], c.taps[i], 1e-12);
    EXPECT_EQ(ffe.getMainIdx(), c.mainIdx);
    EXPECT_TRUE(log.has("I[016]: FFE: set FFE_PARM_PRE1 to -0.1 ...\n")) << log.stream.str();
  }
  std::remove(file.c_str());
}
