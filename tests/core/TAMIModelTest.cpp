/*
 * Builds TAMIModel objects from parameter text, with test stages registered for every stage tag,
 * and checks how they behave. The checks cover how MDL_SUB_MODS becomes a chain, how the MDL_ keys
 * are read, the three status lines per impulse column in calInit, and linear versus non-linear
 * handling of impulses and GetWave blocks. They also cover the call records and .raw companions
 * written to the MDL_INP_SAVE folder. Each test keeps a Registry alive for as long as its models.
 * Each test calls setCallPhase before calInit or getWave.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TLogger.h"
#include "TRawReader.h"
#include "TestStages.h"
#include "../support/CapturedLog.h"
#include "../support/ScratchFiles.h"

using namespace KRV;
using KRV::test::TTestStage;

namespace {

// The eleven stage types as test stages, registered for one model and destroyed after it.
struct Registry {
  // This vector owns the stages, while regModule receives only raw pointers. The destructor body
  // calls unregAll before these members are destroyed, so nothing stays registered after its stage
  // is gone.
  std::vector<std::unique_ptr<TSubStage>> protos;
  Registry() {
    // Every tag except the last gets a TTestStage, and one TTestProxy is added, making
    // NUM_STAGE_TAGS entries in all.
    for (int i = 0; i < TAMIModel::NUM_STAGE_TAGS - 1; ++i)
      protos.emplace_back(new TTestStage(TAMIModel::STAGE_TAGS[i]));
    protos.emplace_back(new KRV::test::TTestProxy());
    for (auto& p : protos) TAMIModel::regModule(p.get());
  }
  ~Registry() { TAMIModel::unregAll(); }
};

// Parses the text into a tree and builds a model named rx1. By default the sample interval is 1 ps
// and the bit time 32 ps.
std::unique_ptr<TAMIModel> build(const std::string& params, double si = 1e-12, double bt = 32e-12) {
  TAMIParam tree;
  tree.parseData(params.c_str());
  return std::unique_ptr<TAMIModel>(new TAMIModel(&tree, "rx1", si, bt));
}

// Gives "tag:instance" pairs in chain order, separated by single blanks, for example "CTLE:CTLE
// DFE:DFE".
std::string chainOf(const TAMIModel& model) {
  std::string out;
  for (const TSubStage* s : model.getStages())
    out += (out.empty() ? "" : " ") + s->getTypeTag() + ":" + s->getInstName();
  return out;
}

using scratch::readLines;

// The folder name carries the tag and the process id, so separate runs of the test binary do not
// share a folder.
std::string tempFolder(const char* tag) {
  std::string dir = ::testing::TempDir() + "core_" + tag + "_" + std::to_string(getpid());
  std::string cmd = "mkdir -p '" + dir + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return dir;
}

}  // namespace

// nltv is what isNLTV reports for the chain, and skipped counts the names that match no stage
// type. Matching is case-sensitive, and a repeated name gives a repeated stage.
TEST(TAMIModel, ChainTokens) {
  struct {
    const char* subMods;
    const char* chain;
    bool nltv;
    int skipped;
  } cases[] = {
      {"CTLE,DFE CTLE2", "CTLE:CTLE DFE:DFE CTLE:CTLE2", true, 0},
      {"FFEOPT1", "FFEOPT:FFEOPT1", false, 0},
      {"FFEOPT", "FFEOPT:FFEOPT", false, 0},
      {"FFE FFE3", "FFE:FFE FFE:FFE3", false, 0},
      {"DFE1X", "DFE:DFE1X", true, 0},
      {"ctle CTLE_A XCTLE2", "", false, 3},
      {"PROXY2", "PROXY:PROXY2", false, 0},
      // Tabs and line breaks separate names as blanks and commas do.
      {"CTLE\nDFE", "CTLE:CTLE DFE:DFE", true, 0},
      {"CTLE\tDFE", "CTLE:CTLE DFE:DFE", true, 0},
      {"\r\nFFE\r\n\tCTLE ", "FFE:FFE CTLE:CTLE", false, 0},
      {"AFE,AFE", "AFE:AFE AFE:AFE", false, 0},
      {" , SPICE12 ,, AGC  VCO", "SPICE:SPICE12 AGC:AGC VCO:VCO", true, 0},
      {"PTH DSP", "PTH:PTH DSP:DSP", false, 0},
      {"", "", false, 0},
      {"CTLE,,DFE", "CTLE:CTLE DFE:DFE", true, 0},
  };
  Registry registry;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subMods);
    Captured log;
    // An empty case leaves the key with no value. The other cases are quoted, so blanks, commas,
    // tabs and line breaks stay inside one value.
    std::string params = *c.subMods ? std::string("(m (MDL_SUB_MODS \"") + c.subMods + "\"))"
                                    : std::string("(m (MDL_SUB_MODS ))");
    auto model = build(params);
    EXPECT_EQ(chainOf(*model), c.chain);
    EXPECT_EQ(model->isNLTV(), c.nltv);
    EXPECT_EQ(static_cast<int>(model->getSkippedNames().size()), c.skipped);
    // Said in the parameter step, where the host's msg collects, not while building.
    EXPECT_EQ(log.count("matches no stage type and is skipped"), 0);
    TAMIParam tree;
    // The skip warnings appear only here, one per skipped name, with severity W and id 000.
    model->parsePrm(nullptr, &tree);
    EXPECT_EQ(log.count("matches no stage type and is skipped"), c.skipped) << log.stream.str();
    if (c.skipped) {
      EXPECT_EQ(log.lines()[0].substr(0, 8), "W[000]: ");
    }
  }
}

TEST(TAMIModel, ModelKeys) {
  Registry registry;
  // A sample interval of 1/(32·28e9) prints with six significant digits as 1.11607e-12. The tree's
  // MDL_BIT_TIME of 1e-10 is reported instead of the 1/28e9 argument. The folder's backslash
  // becomes a slash and one trailing slash is added, so "C:\tmp" becomes "C:/tmp/".
  auto model = build("(m (MDL_INP_SAVE C:\\tmp) (MDL_DLL_PATH lib) (MDL_BIT_TIME 1e-10))",
                     1.0 / (32 * 28e9), 1.0 / 28e9);
  EXPECT_EQ(model->getCfgText(TAMIModel::SAMP_INT), "1.11607e-12");
  EXPECT_EQ(model->getCfgText(TAMIModel::BIT_TIME), "1e-10");
  EXPECT_EQ(model->getCfgText(TAMIModel::INP_SAVE), "C:/tmp/");
  EXPECT_EQ(model->getCfgText(TAMIModel::DLL_PATH), "lib");
  EXPECT_EQ(model->getCfgText(TAMIModel::SUB_MODS), "");
  EXPECT_DOUBLE_EQ(model->getSampIntArg(), 1.0 / (32 * 28e9));
  EXPECT_EQ(model->getCallPhase(), TAMIInterface::PHASE_NONE);
  // A folder that already ends in a slash does not get a second one.
  EXPECT_EQ(build("(m (MDL_INP_SAVE out/))")->getCfgText(TAMIModel::INP_SAVE), "out/");
}

// The numbers follow the texts: a value set later (as a preset table does) is read again, and
// a text that is no number raises it on every read.
TEST(TAMIModel, CfgNumbersFollowTheirTexts) {
  Registry registry;
  auto model = build("(m (MDL_BIT_TIME 1e-10))", 1e-12, 32e-12);
  EXPECT_EQ(model->getCfgNumber(TAMIModel::SAMP_INT), 1e-12);
  EXPECT_EQ(model->getCfgNumber(TAMIModel::BIT_TIME), 1e-10);
  ASSERT_TRUE(model->setCfgVal("MDL_SAMP_INT", "2.5e-12"));
  EXPECT_EQ(model->getCfgNumber(TAMIModel::SAMP_INT), 2.5e-12);
  ASSERT_TRUE(model->setCfgVal("MDL_SAMP_INT", "fast"));
  // The failure is a thrown std::string on each read, so a bad text is not remembered as a number.
  for (int i = 0; i < 2; ++i) EXPECT_THROW(model->getCfgNumber(TAMIModel::SAMP_INT), std::string);
  ASSERT_TRUE(model->setCfgVal("MDL_SAMP_INT", "1e-12"));
  EXPECT_EQ(model->getCfgNumber(TAMIModel::SAMP_INT), 1e-12);
}

// Every column is processed and logs three steps; once a step failed, later columns log all
// three as failed.
TEST(TAMIModel, StatusLinesPerColumn) {
  struct {
    const char* what;
    const char* stages;
    bool result;
    std::vector<std::string> status;  // per column: Setup, CalTD, Reset
  } cases[] = {
      {"all good", "(MDL_SUB_MODS FFE) (FFE_TAPS 2)", true,
       {"OK OK OK", "OK OK OK", "OK OK OK"}},
      {"empty chain", "", true, {"OK OK OK", "OK OK OK", "OK OK OK"}},
      {"setup fails", "(MDL_SUB_MODS FFE) (FFE_FAIL setup)", false,
       {"Failed Failed Failed", "Failed Failed Failed", "Failed Failed Failed"}},
      {"calTD fails", "(MDL_SUB_MODS FFE,CTLE) (CTLE_TAPS 2) (FFE_FAIL CALTD)", false,
       {"OK Failed Failed", "Failed Failed Failed", "Failed Failed Failed"}},
      {"reset fails", "(MDL_SUB_MODS FFE CTLE) (CTLE_TAPS 2) (FFE_FAIL RESET)", false,
       {"OK OK Failed", "Failed Failed Failed", "Failed Failed Failed"}},
  };
  Registry registry;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The stages are wrapped in "(m …)"; the empty case becomes "(m )".
    auto model = build(std::string("(m ") + c.stages + ")");
    Captured log;
    // Three columns of 1000 rows give 3 × 3 = 9 status lines.
    const long rows = 1000, aggressors = 2;
    std::vector<double> matrix((aggressors + 1) * rows, 1.0);
    model->setCallPhase(TAMIInterface::PHASE_INIT);
    EXPECT_EQ(model->calInit(matrix.data(), rows, aggressors, 1e-12, 32e-12, nullptr, nullptr,
                             nullptr),
              c.result);
    std::vector<std::string> lines = log.lines();
    // In the calTD case, the first column logs "OK Failed Failed" and both later columns log all
    // three steps as Failed.
    ASSERT_EQ(lines.size(), 9u);
    const char* steps[] = {"Setup", "CalTD", "Reset"};
    for (int col = 0; col < 3; ++col) {
      std::istringstream want(c.status[col]);
      for (int s = 0; s < 3; ++s) {
        std::string w;
        want >> w;
        EXPECT_EQ(lines[col * 3 + s], std::string("I[003]: Status after ") + steps[s] + ": " + w);
      }
    }
    // The CTLE stage with tap 2 still doubled every column, victim and aggressors alike.
    if (std::string(c.stages).find("CTLE_TAPS 2") != std::string::npos) {
      // Each column holds 1.0 at its sample 5, and two taps make it 2.0 even where FFE failed.
      for (long col = 0; col <= aggressors; ++col) EXPECT_EQ(matrix[col * rows + 5], 2.0);
    }
  }
}

TEST(TAMIModel, NonLinearChainLeavesImpulsesToGetWave) {
  Registry registry;
  // DFE makes this chain non-linear. FFE with three taps triples the GetWave samples, while Init
  // leaves the impulses at 1.0.
  auto model = build("(m (MDL_SUB_MODS FFE DFE) (FFE_TAPS 3))");
  ASSERT_TRUE(model->isNLTV());
  Captured log;
  std::vector<double> matrix(10, 1.0);
  model->setCallPhase(TAMIInterface::PHASE_INIT);
  EXPECT_TRUE(model->calInit(matrix.data(), 10, 0, 1e-12, 32e-12, nullptr, nullptr, nullptr));
  EXPECT_EQ(matrix, std::vector<double>(10, 1.0));
  // One line tells the user so, naming the stage that makes the chain non-linear.
  EXPECT_EQ(log.lines(),
            std::vector<std::string>({"I[000]: Model rx1: the chain is not linear (DFE), so the "
                                      "impulse responses AMI_Init returns, victim and "
                                      "aggressors, are the channel's as given: the equalisation "
                                      "is in AMI_GetWave, and the model's .ami file declares "
                                      "Init_Returns_Impulse False"}));
  // Stages come in MDL_SUB_MODS order, so index 0 is the FFE.
  auto* ffe = static_cast<TTestStage*>(model->getStages()[0]);
  EXPECT_EQ(ffe->setups, 1);
  model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
  std::vector<double> wave(4, 1.0);
  EXPECT_TRUE(model->getWave(wave.data(), 4, nullptr, nullptr));
  EXPECT_EQ(wave, std::vector<double>(4, 3.0));
  EXPECT_EQ(ffe->setups, 1);
  EXPECT_EQ(ffe->resets, 0);  // neither setup nor reset around a non-linear block
}

// A stage whose setup failed is not set up again: neither for the next impulse column nor
// in any AMI_GetWave, in a linear and in a non-linear chain; the other stages are set up
// once as well and still process every column and block.
TEST(TAMIModel, FailedSetupIsNeverRepeated) {
  struct {
    const char* params;
    bool linear;
  } cases[] = {{"(m (MDL_SUB_MODS FFE CTLE) (FFE_FAIL setup) (CTLE_TAPS 2))", true},
               {"(m (MDL_SUB_MODS CTLE FFE) (FFE_FAIL setup) (CTLE_TAPS 2))", true},
               {"(m (MDL_SUB_MODS DFE CTLE) (DFE_FAIL setup) (CTLE_TAPS 2))", false}};
  Registry registry;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    auto model = build(c.params);
    ASSERT_EQ(model->isNLTV(), !c.linear);
    Captured log;
    std::vector<double> matrix(3 * 8, 1.0);
    model->setCallPhase(TAMIInterface::PHASE_INIT);
    // There are 8 rows and 2 aggressors, giving three columns of 8 values.
    EXPECT_FALSE(model->calInit(matrix.data(), 8, 2, 1e-12, 32e-12, nullptr, nullptr, nullptr));
    model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
    std::vector<double> wave(4, 1.0);
    for (int block = 0; block < 3; ++block)
      EXPECT_TRUE(model->getWave(wave.data(), 4, nullptr, nullptr));
    for (const TSubStage* stage : model->getStages()) {
      const auto* s = static_cast<const TTestStage*>(stage);
      EXPECT_EQ(s->setups, 1) << s->getInstName();
      EXPECT_TRUE(s->isSetup());
    }
    for (const TSubStage* stage : model->getStages()) {
      if (stage->getTypeTag() == "CTLE") {
        // In a linear chain CTLE processes 3 impulse columns and then 3 blocks, 6 calls in all. In
        // a non-linear chain it processes only the 3 blocks.
        EXPECT_EQ(static_cast<const TTestStage*>(stage)->calcs, (c.linear ? 3 : 0) + 3);
      }
    }
  }
}

TEST(TAMIModel, LinearGetWaveSetsUpOnceAndResetsEachBlock) {
  Registry registry;
  auto model = build("(m (MDL_SUB_MODS FFE) (FFE_TAPS 1))");
  auto* ffe = static_cast<TTestStage*>(model->getStages()[0]);
  model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
  std::vector<double> wave(4, 1.0);
  // The first block sets the stage up. Every block resets it and processes once, giving setups 1,
  // resets 3 and calcs 3.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(model->getWave(wave.data(), 4, nullptr, nullptr));
  EXPECT_EQ(ffe->setups, 1);
  EXPECT_EQ(ffe->resets, 3);
  EXPECT_EQ(ffe->calcs, 3);
}

TEST(TAMIModel, CallRecordFiles) {
  Registry registry;
  const std::string dir = tempFolder("records");
  auto model = build("(rx1 (MDL_INP_SAVE " + dir + "))");
  // Two rows and one aggressor: the victim column is {0.001, 2.5e-11} and the aggressor column is
  // {-1, 0}.
  std::vector<double> matrix = {0.001, 2.5e-11, -1.0, 0.0};
  char params[] = "(rx1 (K 1))";
  char* out = nullptr;
  char msgText[] = "old msg";
  char* msg = msgText;
  Captured log;
  model->setCallPhase(TAMIInterface::PHASE_INIT);
  EXPECT_TRUE(model->calInit(matrix.data(), 2, 1, 1e-12, 3.2e-11, params, &out, &msg));

  std::vector<std::string> lines = readLines(dir + "/rx1_Init_Inp.txt");
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0].substr(0, 19), "##### GENERATED ON ");
  // The header is "##### GENERATED ON " (19 characters), a 14-character stamp, and " by Korvel
  // #####" (16 characters).
  EXPECT_EQ(lines[0].size(), 19u + 14u + 16u);
  EXPECT_EQ(lines[0].substr(33), " by Korvel #####");
  // Matrix values and times print as %e with six decimals. A null parameters-out prints as NULL,
  // and msg prints the text it held before the call.
  const std::vector<std::string> rest = {
      "# impulse_matrix", "1.000000e-03", "2.500000e-11", "-1.000000e+00", "0.000000e+00",
      "# number_of_rows", "2", "# aggressors", "1", "# sample_interval", "1.000000e-12",
      "# bit_time", "3.200000e-11", "# AMI_parameters_in", "(rx1 (K 1))",
      "# AMI_parameters_out", "NULL", "# msg", "old msg"};
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), rest);
  EXPECT_EQ(readLines(dir + "/rx1_Init_Out.txt").size(), 20u);
  // Both Init records, the input and the output, are named in a "Saving data" line.
  EXPECT_EQ(log.count("I[011]: Saving data to " + dir + "/rx1_Init_"), 2);

  // GetWave records carry the call number, the clock times and the output parameters.
  model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
  std::vector<double> wave = {1.0, -0.5};
  std::vector<double> clocks = {1e-10, 2e-10, -1};
  char outText[] = "(rx1 (eye 3))";
  out = outText;
  EXPECT_TRUE(model->getWave(wave.data(), 2, clocks.data(), &out));
  EXPECT_TRUE(model->getWave(wave.data(), 2, nullptr, nullptr));
  // The call count is 2, and GetWave records are numbered from 0.
  EXPECT_EQ(model->getCallCnt(), 2);
  lines = readLines(dir + "/rx1_GetWave_Inp0.txt");
  const std::vector<std::string> wave0 = {"# wave", "1.000000e+00", "-5.000000e-01",
                                          "# wave_size", "2", "# clock_time", "1.000000e-10",
                                          "2.000000e-10", "# AMI_parameters_out", "(rx1 (eye 3))"};
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), wave0);
  // A chain without clock recovery hands back a list that ends at once; nothing after the -1
  // is read.
  lines = readLines(dir + "/rx1_GetWave_Out0.txt");
  // There are ten lines: the header, the wave section with 2 values, the size, a clock list
  // holding only the -1, and the parameters out. With null clocks the clock section is empty and
  // the parameters print as NULL.
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[6], "# clock_time");
  EXPECT_EQ(lines[7], "-1.000000e+00");
  EXPECT_EQ(lines[8], "# AMI_parameters_out");
  lines = readLines(dir + "/rx1_GetWave_Out1.txt");
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[6], "# clock_time");
  EXPECT_EQ(lines[7], "# AMI_parameters_out");
  EXPECT_EQ(lines[8], "NULL");

  // A host's array of one entry per bit and 8 more, holding no -1 before the call: the input
  // record reads no further than the array reaches (ASan sees any read past it).
  std::vector<double> twoBits(64, 0.25);
  std::unique_ptr<double[]> hostClocks(new double[10]);
  for (int i = 0; i < 10; ++i) hostClocks[i] = (7 + i) * 1e-10;
  // With 1 ps samples and a 32 ps bit time, 64 samples are 2 bits. The array holds 2 + 8 = 10
  // times, and the record lists exactly those 10.
  EXPECT_TRUE(model->getWave(twoBits.data(), 64, hostClocks.get(), nullptr));
  lines = readLines(dir + "/rx1_GetWave_Inp2.txt");
  const auto clockAt = std::find(lines.begin(), lines.end(), "# clock_time");
  ASSERT_NE(clockAt, lines.end());
  EXPECT_EQ(std::vector<std::string>(clockAt + 1, clockAt + 12),
            (std::vector<std::string>{"7.000000e-10", "8.000000e-10", "9.000000e-10",
                                      "1.000000e-09", "1.100000e-09", "1.200000e-09",
                                      "1.300000e-09", "1.400000e-09", "1.500000e-09",
                                      "1.600000e-09", "# AMI_parameters_out"}));

  // The SPICE raw companions: the victim column over i * sample interval, and the wave over
  // i * the last Init's sample interval.
  struct {
    const char* name;
    std::vector<double> x, y;
  } raws[] = {{"/rx1_Init_Inp.raw", {0.0, 1e-12}, {0.001, 2.5e-11}},
              {"/rx1_GetWave_Out0.raw", {0.0, 1e-12}, {1.0, -0.5}}};
  for (const auto& r : raws) {
    TRawReader reader(dir + r.name, nullptr);
    ASSERT_EQ(reader.mNumPnts, 2) << r.name;
    ASSERT_EQ(reader.mSigNames, std::vector<std::string>{"Y"});
    for (int i = 0; i < 2; ++i) {
      EXPECT_DOUBLE_EQ(reader.mXData[i], r.x[i]);
      EXPECT_EQ(reader.mYData[0][i], r.y[i]);
    }
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(TAMIModel, GetWaveBeforeInitHasZeroTimes) {
  Registry registry;
  const std::string dir = tempFolder("early");
  auto model = build("(rx1 (MDL_INP_SAVE " + dir + "))");
  Captured log;
  model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
  std::vector<double> wave = {3.0, 4.0, 5.0};
  // No Init has run yet, so the sample interval is 0 and every x in the companion is 0.
  EXPECT_TRUE(model->getWave(wave.data(), 3, nullptr, nullptr));
  TRawReader reader(dir + "/rx1_GetWave_Inp0.raw", nullptr);
  ASSERT_EQ(reader.mNumPnts, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reader.mXData[i], 0.0);
    EXPECT_EQ(reader.mYData[0][i], wave[i]);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(TAMIModel, RecordNumbersWithoutMatrixUseTheDefaultFormat) {
  Registry registry;
  const std::string dir = tempFolder("empty");
  auto model = build("(rx1 (MDL_INP_SAVE " + dir + "/))");
  char empty[] = "";
  Captured log;
  model->setCallPhase(TAMIInterface::PHASE_INIT);
  // With a null matrix the impulse section is empty. The numbers keep their default form ("1e-12"
  // rather than "1.000000e-12"), the empty parameters give an empty line, and a null msg prints as
  // NULL.
  EXPECT_TRUE(model->calInit(nullptr, 0, 0, 1e-12, 3.2e-11, empty, nullptr, nullptr));
  std::vector<std::string> lines = readLines(dir + "/rx1_Init_Inp.txt");
  const std::vector<std::string> want = {"# impulse_matrix", "# number_of_rows", "0",
                                         "# aggressors", "0", "# sample_interval", "1e-12",
                                         "# bit_time", "3.2e-11", "# AMI_parameters_in", "",
                                         "# AMI_parameters_out", "NULL", "# msg", "NULL"};
  ASSERT_EQ(lines.size(), 16u);
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), want);
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(TAMIModel, RecordFolderMissingFailsButStillProcesses) {
  Registry registry;
  // The folder does not exist, yet the stages still run: the data is doubled and only the return
  // value reports the failure.
  auto model = build("(rx1 (MDL_INP_SAVE /nonexistent/korvel/records) (MDL_SUB_MODS FFE) (FFE_TAPS 2))");
  Captured log;
  std::vector<double> matrix(3, 1.0);
  model->setCallPhase(TAMIInterface::PHASE_INIT);
  EXPECT_FALSE(model->calInit(matrix.data(), 3, 0, 1e-12, 32e-12, nullptr, nullptr, nullptr));
  EXPECT_EQ(matrix, std::vector<double>(3, 2.0));
  model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
  std::vector<double> wave(3, 1.0);
  EXPECT_FALSE(model->getWave(wave.data(), 3, nullptr, nullptr));
  EXPECT_EQ(wave, std::vector<double>(3, 2.0));
  // A failed GetWave still counts as a call.
  EXPECT_EQ(model->getCallCnt(), 1);
  // Named when it is saved and when it fails.
  EXPECT_EQ(log.count("/nonexistent/korvel/records/rx1_GetWave_Out0.txt"), 2);
  EXPECT_EQ(log.count("E[000]: The call record /nonexistent/korvel/records/rx1_GetWave_Out0.txt "
                      "cannot be written: No such file or directory"),
            1);
}

// A record that cannot be written fails the call, names the file and why, and says so in a
// status line of its own: the stages' steps report their own results.
TEST(TAMIModel, UnwritableRecordsSayWhatFailed) {
  Registry registry;
  const std::string dir = tempFolder("unwritable");
  std::ofstream(dir + "/plain") << "x\n";
  std::system(("mkdir -p '" + dir + "/locked' && chmod 0500 '" + dir + "/locked'").c_str());
  struct {
    const char* what;
    std::string folder;
    const char* reason;
  } cases[] = {
      {"missing folder", dir + "/none", "No such file or directory"},
      {"a file as folder", dir + "/plain", "Not a directory"},
      {"read-only folder", dir + "/locked", "Permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Skipped when run as root, since root can write to a read-only folder.
    if (c.reason == std::string("Permission denied") && ::geteuid() == 0) continue;  // root writes
    auto model = build("(rx1 (MDL_INP_SAVE " + c.folder + ") (MDL_SUB_MODS FFE) (FFE_TAPS 2))");
    Captured log;
    std::vector<double> matrix(3, 1.0);
    model->setCallPhase(TAMIInterface::PHASE_INIT);
    EXPECT_FALSE(model->calInit(matrix.data(), 3, 0, 1e-12, 32e-12, nullptr, nullptr, nullptr));
    EXPECT_EQ(matrix, std::vector<double>(3, 2.0));
    std::vector<std::string> status;
    for (const std::string& line : log.lines())
      if (line.find("Status after") != std::string::npos) status.push_back(line.substr(21));
    // Each Init record adds its own Save line, one before the stage steps and one after them.
    EXPECT_EQ(status, (std::vector<std::string>{"Save: Failed", "Setup: OK", "CalTD: OK",
                                                 "Reset: OK", "Save: Failed"}));
    for (const char* name : {"_Init_Inp.txt", "_Init_Out.txt"})
      EXPECT_EQ(log.count("E[000]: The call record " + c.folder + "/rx1" + name +
                          " cannot be written: " + c.reason),
                1)
          << log.stream.str();
    // The companions share the folder's fault: the record's own line has said it.
    EXPECT_EQ(log.count(".raw"), 0) << log.stream.str();
  }
  std::system(("chmod 0700 '" + dir + "/locked'; rm -rf '" + dir + "'").c_str());
}

// Records and their companions replace links planted at their names; the linked files stay
// as they were.
TEST(TAMIModel, RecordsNeverWriteThroughALink) {
  Registry registry;
  const std::string dir = tempFolder("links");
  const std::string victim = dir + "/victim";
  std::ofstream(victim) << "not a record\n";
  const char* names[] = {"rx1_Init_Inp.txt", "rx1_Init_Inp.raw", "rx1_Init_Out.txt",
                         "rx1_Init_Out.raw", "rx1_GetWave_Inp0.txt", "rx1_GetWave_Out0.raw"};
  // Each name is a link to the same victim file before any record is written.
  for (const char* name : names)
    ASSERT_EQ(::symlink(victim.c_str(), (dir + "/" + name).c_str()), 0) << name;
  auto model = build("(rx1 (MDL_INP_SAVE " + dir + ") (MDL_SUB_MODS FFE) (FFE_TAPS 2))");
  Captured log;
  std::vector<double> matrix(3, 1.0);
  model->setCallPhase(TAMIInterface::PHASE_INIT);
  EXPECT_TRUE(model->calInit(matrix.data(), 3, 0, 1e-12, 32e-12, nullptr, nullptr, nullptr));
  model->setCallPhase(TAMIInterface::PHASE_GETWAVE);
  EXPECT_TRUE(model->getWave(matrix.data(), 3, nullptr, nullptr));
  EXPECT_EQ(readLines(victim), std::vector<std::string>{"not a record"});
  for (const char* name : names) {
    SCOPED_TRACE(name);
    struct stat st;
    ASSERT_EQ(::lstat((dir + "/" + name).c_str(), &st), 0);
    // lstat does not follow links, so a regular file here shows that the link itself was replaced.
    EXPECT_TRUE(S_ISREG(st.st_mode));
  }
  EXPECT_EQ(readLines(dir + "/rx1_Init_Out.txt")[2], "2.000000e+00");
  TRawReader raw(nullptr);
  ASSERT_TRUE(raw.parseData(dir + "/rx1_Init_Inp.raw"));
  EXPECT_EQ(raw.mNumPnts, 3);
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(TAMIModel, CompanionNames) {
  EXPECT_EQ(TAMIInterface::rawName("rec_Init_Inp.txt"), "rec_Init_Inp.raw");
  EXPECT_EQ(TAMIInterface::rawName("rec"), "rec.raw");
  // The last extension is swapped, or ".raw" is added when there is none. A dot in a folder name
  // is not treated as an extension.
  EXPECT_EQ(TAMIInterface::rawName("out/a.b/rx_GetWave_Out3.txt"), "out/a.b/rx_GetWave_Out3.raw");
}
