#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include "StageTestSupport.h"
#include "KRVAMIEntry.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TFFEOpt.h"
#include "TLogger.h"
#include "TValueError.h"

using namespace KRV;
namespace fs = std::filesystem;

namespace {

const std::string kData = STAGES_TEST_DATA;
const std::string kPulse = kData + "/ffeopt_pulse.csv";

struct Setting : ModelSetting {
  explicit Setting(const std::string& items, double ts = 6.25e-12, double tb = 100e-12)
      : ModelSetting(items, ts, tb) {}
  std::unique_ptr<TFFEOpt> stage(const std::string& name = "FFEOPT") {
    return make<TFFEOpt>(name);
  }
};

// The stage's keys; an empty count leaves its key out.
std::string keys(const std::string& chan, const std::string& pre, const std::string& post,
                 const std::string& extra = "", const std::string& name = "FFEOPT") {
  std::string text = "(AMI_" + name + "_CHAN \"" + chan + "\")";
  if (!pre.empty()) text += " (AMI_" + name + "_NPRE " + pre + ")";
  if (!post.empty()) text += " (AMI_" + name + "_NPOS " + post + ")";
  return text + extra;
}

// A small pulse whose bit-spaced samples come out by hand: the grid through the peak at
// 250 ps steps back to 150 ps (before the first departing sample at 180 ps) and ends before
// the last active sample at 580 ps, so h = 0.01 * 50/80, 1.0, 0.4, 0.1.
const char* const kSmallPulse =
    "time,v\n"
    "0,0\n100e-12,0\n180e-12,0.01\n250e-12,1.0\n350e-12,0.4\n450e-12,0.1\n580e-12,0.05\n"
    "680e-12,0\n780e-12,0\n";
const double kSmallH[4] = {0.00625, 1.0, 0.4, 0.1};

}  // namespace

TEST(TFFEOpt, PrototypeKeysAndInstanceNames) {
  TFFEOpt proto;
  EXPECT_EQ(proto.getTypeTag(), "FFEOPT");
  EXPECT_EQ(proto.getOwner(), nullptr);
  EXPECT_FALSE(proto.isNLTV());
  ASSERT_EQ(proto.getCfgKeys().size(), 5u);
  for (const std::string& value : proto.getCfgVals()) EXPECT_EQ(value, "");

  Setting s("(AMI_FFEOPT1_CHAN \"a.csv, b.csv\") (AMI_FFEOPT1_NPRE 2) (AMI_FFEOPT_NPRE 7)");
  std::unique_ptr<TFFEOpt> plain = s.stage();
  std::unique_ptr<TFFEOpt> named = s.stage("FFEOPT1");
  const std::vector<std::string> base = {"AMI_FFEOPT_CHAN", "AMI_FFEOPT_NPRE", "AMI_FFEOPT_NPOS",
                                         "AMI_FFEOPT_NORM", "AMI_FFEOPT_FILE"};
  const std::vector<std::string> descs = {
      "Channel pulse response file", "Number of pre-cursor taps", "Number of post-cursor taps",
      "Normalize to have unit sum", "File to record the optimized result"};
  EXPECT_EQ(plain->getCfgKeys(), base);
  EXPECT_EQ(plain->getCfgDesc(), descs);
  EXPECT_EQ(named->getCfgKeys()[0], "AMI_FFEOPT1_CHAN");
  EXPECT_EQ(named->getCfgKeys()[4], "AMI_FFEOPT1_FILE");
  EXPECT_EQ(plain->getCfgVals()[1], "7");
  EXPECT_EQ(named->getCfgVals()[1], "2");
  EXPECT_EQ(named->getCfgVals()[0], "b.csv");  // the last item of a list
  EXPECT_TRUE(plain->reset());

  // The model sends FFEOPT1 to this stage type, not to the FFE.
  std::unique_ptr<TAMIModel> model(TAMIModel::buildAMIModel(&s.tree, "test", 6.25e-12, 100e-12));
  ASSERT_EQ(model->getStages().size(), 0u);
  Setting chain("(MDL_SUB_MODS \"FFEOPT1 FFEOPT\")");
  model.reset(TAMIModel::buildAMIModel(&chain.tree, "test", 6.25e-12, 100e-12));
  ASSERT_EQ(model->getStages().size(), 2u);
  EXPECT_EQ(model->getStages()[0]->getTypeTag(), "FFEOPT");
  EXPECT_EQ(model->getStages()[0]->getInstName(), "FFEOPT1");
  EXPECT_FALSE(model->isNLTV());
}

// One tap: the least-squares gain h[c] / sum(h^2); the taps sit one bit apart in the impulse
// response; a baseline under the whole table and a comment row change nothing.
TEST(TFFEOpt, SmallPulseByHand) {
  TempDir dir;
  double sumSq = 0.0;
  for (double h : kSmallH) sumSq += h * h;
  std::string offset = "time,v\n";
  std::istringstream rows(std::string(kSmallPulse).substr(7));
  std::string row;
  int line = 0;
  while (std::getline(rows, row)) {
    const size_t comma = row.find(',');
    offset += row.substr(0, comma) + "," + std::to_string(0.25 + std::stod(row.substr(comma + 1))) +
              "\n";
    if (++line == 3) offset += "# a remark between the rows\n";
  }
  writeText(dir.file("small.csv"), kSmallPulse);
  writeText(dir.file("offset.csv"), offset);

  for (const char* file : {"small.csv", "offset.csv"}) {
    SCOPED_TRACE(file);
    Setting s(keys(dir.file(file), "0", "0"));
    std::unique_ptr<TFFEOpt> stage = s.stage();
    ASSERT_TRUE(stage->setup());
    ASSERT_EQ(stage->getNumWgts(), 1);
    EXPECT_NEAR(stage->getWgts()[0], 1.0 / sumSq, 1e-12);
    ASSERT_EQ(stage->getImpResp().size(), 16u);
    EXPECT_NEAR(stage->getImpResp()[0], 1.0 / sumSq, 1e-12);
    for (size_t i = 1; i < 16; ++i) EXPECT_EQ(stage->getImpResp()[i], 0.0);
  }

  // Two taps (P = 1): the normal equations of the 5 x 2 convolution matrix, solved by hand.
  Setting s(keys(dir.file("small.csv"), "1", "0"));
  std::unique_ptr<TFFEOpt> stage = s.stage();
  ASSERT_TRUE(stage->setup());
  double r0 = sumSq, r1 = 0.0;
  for (int k = 0; k + 1 < 4; ++k) r1 += kSmallH[k] * kSmallH[k + 1];
  // y has its 1 at c + P = 2; H'y = (h[2], h[1]).
  const double b0 = kSmallH[2], b1 = kSmallH[1];
  const double det = r0 * r0 - r1 * r1;
  EXPECT_NEAR(stage->getWgts()[0], (r0 * b0 - r1 * b1) / det, 1e-12);
  EXPECT_NEAR(stage->getWgts()[1], (r0 * b1 - r1 * b0) / det, 1e-12);
  ASSERT_EQ(stage->getImpResp().size(), 32u);
  EXPECT_EQ(stage->getImpResp()[16], stage->getWgts()[1]);
}

// Taps against numpy's least-squares solution (ref/make_ffeopt_reference.py).
TEST(TFFEOpt, TapsMatchNumpyLeastSquares) {
  std::ifstream in(kData + "/ffeopt_ref.txt");
  ASSERT_TRUE(in.is_open());
  std::string line;
  int cases = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    double bit;
    int pre, post, norm;
    row >> bit >> pre >> post >> norm;
    std::vector<double> want;
    for (double w; row >> w;) want.push_back(w);
    SCOPED_TRACE(line);
    ASSERT_EQ(static_cast<int>(want.size()), pre + post + 1);

    Setting s(keys(kPulse, std::to_string(pre), std::to_string(post),
                   norm ? " (AMI_FFEOPT_NORM T)" : ""),
              bit / 16, bit);
    std::unique_ptr<TFFEOpt> stage = s.stage();
    ASSERT_TRUE(stage->setup());
    ASSERT_EQ(stage->getNumWgts(), pre + post + 1);
    double sum = 0.0;
    for (size_t j = 0; j < want.size(); ++j) {
      EXPECT_NEAR(stage->getWgts()[j], want[j], 1e-9 * (1 + std::fabs(want[j])));
      sum += std::fabs(stage->getWgts()[j]);
    }
    if (norm) {
      EXPECT_NEAR(sum, 1.0, 1e-12);
    }
    ++cases;
  }
  EXPECT_EQ(cases, 8);
}

// The result file: the header, then one line per tap with its label, showing the taps the
// stage runs (divided by the sum of magnitudes only when asked to normalise).
TEST(TFFEOpt, ResultFile) {
  TempDir dir;
  for (bool norm : {false, true}) {
    SCOPED_TRACE(norm);
    const std::string result = dir.file(norm ? "norm.txt" : "plain.txt");
    writeText(result, "an earlier file, replaced\n");
    Setting s(keys(kPulse, "2", "3",
                   std::string(" (AMI_FFEOPT_FILE \"") + result + "\")" +
                       (norm ? " (AMI_FFEOPT_NORM Yes)" : " (AMI_FFEOPT_NORM F)")));
    std::unique_ptr<TFFEOpt> stage = s.stage();
    ASSERT_TRUE(stage->setup());
    std::istringstream file(readText(result));
    std::string line;
    ASSERT_TRUE(std::getline(file, line));
    EXPECT_EQ(line, "**** Calculated optimized weights:");
    const char* labels[6] = {"PreTap  ", "PreTap  ", "Signal  ", "PostTap ", "PostTap ", "PostTap "};
    double sum = 0.0;
    for (int j = 0; j < 6; ++j) {
      ASSERT_TRUE(std::getline(file, line));
      char want[64];
      std::snprintf(want, sizeof want, "[%d] %s = %g", j, labels[j], stage->getWgts()[j]);
      EXPECT_EQ(line, want);
      sum += std::fabs(stage->getWgts()[j]);
    }
    EXPECT_FALSE(std::getline(file, line));
    if (norm) {
      EXPECT_NEAR(sum, 1.0, 1e-12);
    } else {
      EXPECT_GT(sum, 1.5);
    }
  }

  // A result file that cannot be created is reported and the taps still stand.
  LogCapture log;
  Setting s(keys(kPulse, "1", "1", " (AMI_FFEOPT_FILE \"" + dir.file("no/such/dir/r.txt") + "\")"));
  std::unique_ptr<TFFEOpt> stage = s.stage();
  EXPECT_TRUE(stage->setup());
  EXPECT_TRUE(log.has("cannot be written"));
}

// Settings and tables the solve cannot use: setup fails with its message, nothing aborts.
TEST(TFFEOpt, RefusedInput) {
  TempDir dir;
  struct Case {
    const char* name;
    const char* table;  // null: the key names a missing file
    const char* pre;
    const char* post;
    const char* expect;
  };
  const Case cases[] = {
      {"missing table", nullptr, "1", "1", "E[022]: File "},
      {"no tap count", kSmallPulse, "", "1", "AMI_FFEOPT_NPRE is not set or invalid"},
      {"negative tap count", kSmallPulse, "1", "-2", "AMI_FFEOPT_NPOS is not set or invalid"},
      {"huge tap count", kSmallPulse, "100000", "0", "AMI_FFEOPT_NPRE is not set or invalid"},
      {"one column", "time\n0\n1e-12\n2e-12\n", "0", "0", "needs two columns"},
      {"one data row", "time,v\n0,1\n", "0", "0", "two data rows"},
      {"times going back", "time,v\n0,0\n2e-10,1\n1e-10,0\n3e-10,0\n", "0", "0", "do not increase"},
      {"flat line", "time,v\n0,0.5\n1e-10,0.5\n2e-10,0.5\n3e-10,0.5\n", "0", "0",
       "singular system"},
      {"a step", "time,v\n0,0\n1e-10,0\n2e-10,1\n3e-10,1\n4e-10,1\n", "0", "0", "holds no pulse"},
      {"shorter than a bit", "time,v\n0,0\n1e-11,0.5\n2e-11,0\n3e-11,0\n", "0", "0",
       "shorter than one bit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("missing.csv");
    if (c.table) {
      path = dir.file("t.csv");
      writeText(path, c.table);
    }
    LogCapture log;
    Setting s(keys(path, c.pre, c.post));
    std::unique_ptr<TFFEOpt> stage = s.stage();
    EXPECT_FALSE(stage->setup());
    EXPECT_TRUE(stage->getImpResp().empty());
    EXPECT_TRUE(log.has(c.expect)) << log.text.str();
  }

  // A tap count or cell that is not a number raises its text, as every stage value does.
  writeText(dir.file("t.csv"), kSmallPulse);
  Setting words(keys(dir.file("t.csv"), "two", "1"));
  EXPECT_THROW(words.stage()->setup(), std::string);
  writeText(dir.file("cell.csv"), "time,v\n0,0\n1e-10,abc\n2e-10,0\n");
  Setting cell(keys(dir.file("cell.csv"), "0", "0"));
  EXPECT_THROW(cell.stage()->setup(), std::string);
  // It names the key, the file and the cell (its data row counts no comment row).
  writeText(dir.file("cell.csv"), "time,v\n0,0\n# a comment\n1e-10,abc\n2e-10,0\n");
  try {
    cell.stage()->setup();
    ADD_FAILURE() << "no error raised";
  } catch (const TValueError& e) {
    EXPECT_EQ(static_cast<const std::string&>(e), "abc");
    EXPECT_EQ(e.message(), "FFEOPT: AMI_FFEOPT_CHAN: the cell \"abc\" in data row 2, column 2 "
                           "(\"v\") of the table " + dir.file("cell.csv") +
                           " does not read as a number");
  }
}

TEST(TFFEOpt, DumpListings) {
  gsl_vector* v = gsl_vector_alloc(3);
  gsl_matrix* m = gsl_matrix_alloc(2, 2);
  for (int i = 0; i < 3; ++i) gsl_vector_set(v, i, 0.5 * i);
  for (int i = 0; i < 4; ++i) gsl_matrix_set(m, i / 2, i % 2, i + 1);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  TFFEOpt::dumpGslVector(file, "w", v, "%g");
  TFFEOpt::dumpGslMatrix(file, "HtH", m, "%.1f");
  TFFEOpt::dumpGslVector(nullptr, "w", v, "%g");  // no file, nothing written
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text += static_cast<char>(c);
  std::fclose(file);
  EXPECT_EQ(text, "**** Vector w:\n[0\t0.5\t1]\n\n**** Matrix HtH:\n[1.0\t2.0]\n[3.0\t4.0]\n\n");
  gsl_vector_free(v);
  gsl_matrix_free(m);
}

// Through the entry points: Init equalises the impulse column with the optimised taps, and a
// missing channel table fails Init with the catalogue line in msg.
TEST(TFFEOpt, ThroughTheEntryPoints) {
  const double ts = 6.25e-12, tb = 100e-12;
  const int rows = 512;
  std::vector<double> h(rows, 0.0);
  for (int i = 0; i < rows; ++i) h[i] = i < 10 ? 0.0 : 0.02 * std::exp(-(i - 10) / 30.0);

  Setting ref(keys(kPulse, "1", "2", "", "FFEOPT1"), ts, tb);
  std::unique_ptr<TFFEOpt> stage = ref.stage("FFEOPT1");
  ASSERT_TRUE(stage->setup());
  const std::vector<double>& taps = stage->getImpResp();

  std::string params = "(rx (MDL_SUB_MODS \"FFEOPT1\") " + keys(kPulse, "1", "2", "", "FFEOPT1") + ")";
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  std::vector<double> column = h;
  void* handle = nullptr;
  char* out = nullptr;
  char* msg = nullptr;
  ASSERT_EQ(AMI_Init(column.data(), rows, 0, ts, tb, text.data(), &out, &handle, &msg), 1);
  EXPECT_NE(std::string(msg ? msg : "").find("Status after CalTD: OK"), std::string::npos);
  for (int i = 0; i < rows; ++i) {
    double want = 0.0;
    for (size_t k = 0; k < taps.size() && k <= static_cast<size_t>(i); ++k) want += taps[k] * h[i - k];
    ASSERT_NEAR(column[i], want, 1e-12) << i;
  }
  std::vector<double> wave(64, 1.0), clock(65);
  EXPECT_EQ(AMI_GetWave(wave.data(), 64, clock.data(), nullptr, handle), 1);
  double dc = 0.0;
  for (int j = 0; j < stage->getNumWgts(); ++j) dc += stage->getWgts()[j];
  EXPECT_NEAR(wave[63], dc, 1e-12);  // a steady input meets every tap
  EXPECT_EQ(AMI_Close(handle), 1);

  params = "(rx (MDL_SUB_MODS \"FFEOPT\") " + keys("/no/such/pulse.csv", "1", "2") + ")";
  text.assign(params.begin(), params.end());
  text.push_back('\0');
  column = h;
  handle = nullptr;
  ASSERT_EQ(AMI_Init(column.data(), rows, 0, ts, tb, text.data(), &out, &handle, &msg), 0);
  const std::string failed(msg ? msg : "");
  EXPECT_NE(failed.find("E[022]: File /no/such/pulse.csv does not exist"), std::string::npos);
  EXPECT_NE(failed.find("Status after Setup: Failed"), std::string::npos);
  for (int i = 0; i < rows; ++i) ASSERT_EQ(column[i], h[i]);
  EXPECT_EQ(handle, nullptr);  // a failed AMI_Init leaves nothing behind
  EXPECT_EQ(AMI_Close(handle), 0);
}
