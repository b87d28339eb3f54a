#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StageTestSupport.h"
#include "../support/ScratchFiles.h"
#include "KRVAMIEntry.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TEncDecUtil.h"
#include "TLogger.h"
#include "TProcess.h"
#include "TRawReader.h"
#include "TSpice.h"

using namespace KRV;
namespace fs = std::filesystem;

namespace {

const std::string kData = STAGES_TEST_DATA;
const std::string kNgspice = "/usr/bin/ngspice";
const char* const kKeep = "KORVEL_SPICEAMI_KEEPSPC";

// The RC subcircuit: R from the positive input to the positive output, C across the outputs,
// the negative input tied to the negative output.
const char* const kRcCircuit =
    ".subckt RCAMI inp inn outp outn R=1k C=1p\n"
    "R1 inp outp {R}\n"
    "C1 outp outn {C}\n"
    "Vtie inn outn 0\n"
    ".ends\n";
const double kR = 1e3, kC = 10e-15, kRload = 1e6;

struct Setting : ModelSetting {
  explicit Setting(const std::string& items, double ts = 1e-12, double tb = 8e-12)
      : ModelSetting(items, ts, tb) {}
  std::unique_ptr<TSpice> stage(const std::string& name = "SPICE") {
    return make<TSpice>(name);
  }
};

// The keep switch for one scope.
struct KeepFiles {
  KeepFiles() { setenv(kKeep, "", 1); }
  ~KeepFiles() { unsetenv(kKeep); }
};

using scratch::readLines;

void writeScript(const std::string& path, const std::string& body) {
  writeText(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all);
}

// A stand-in for ngspice: records its arguments, copies a prepared file to the raw output
// (its fourth argument) and ends with the given status.
void fakeSimulator(const std::string& path, const std::string& argsFile, const std::string& source,
                   int status = 0) {
  std::string body = "printf '%s\\n' \"$@\" > '" + argsFile + "'\n";
  if (!source.empty()) body += "cp '" + source + "' \"$4\"\n";
  writeScript(path, body + "exit " + std::to_string(status) + "\n");
}

std::string spiceKeys(const std::string& ckt, const std::string& exe,
                      const std::string& sub = "RCAMI",
                      const std::string& parms = "R=1k, C=10f") {
  std::string text = "(SPICE_CKT_FILE \"" + ckt + "\") (SPICE_SUB_NAME " + sub + ")";
  if (!exe.empty()) text += " (SPICE_EXE_FILE \"" + exe + "\")";
  if (!parms.empty()) text += " (SPICE_PARM_VAL \"" + parms + "\")";
  return text;
}

// The subcircuit's differential output for the block as the stage's deck drives it: the
// operating point at the first value, then a piecewise-linear input, solved exactly on every
// interval; sample 0 takes sample 1's value, as the stage reports it.
std::vector<double> rcResponse(const std::vector<double>& x, double dt) {
  const double g = kRload / (kR + kRload);
  const double tau = kC * kR * kRload / (kR + kRload);
  const double decay = std::exp(-dt / tau);
  std::vector<double> y(x.size());
  double v = g * x[0];
  y[0] = v;
  for (size_t i = 1; i < x.size(); ++i) {
    const double s = (x[i] - x[i - 1]) / dt;
    v = g * x[i] - g * s * tau + (v - g * x[i - 1] + g * s * tau) * decay;
    y[i] = v;
  }
  if (y.size() > 1) y[0] = y[1];
  return y;
}

std::vector<double> nrzBlock(int bits, int spb, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<double> x;
  for (int b = 0; b < bits; ++b) {
    const double level = (gen() & 1) ? 0.4 : -0.4;
    for (int s = 0; s < spb; ++s) x.push_back(level);
  }
  return x;
}

// v(outp) - v(outn) of an ASCII raw file of ngspice, with its times.
bool readAsciiRaw(const std::string& path, std::vector<double>& t, std::vector<double>& v) {
  std::ifstream in(path);
  std::string line;
  int numVars = 0, outp = -1, outn = -1;
  while (std::getline(in, line)) {
    if (line.rfind("No. Variables:", 0) == 0) numVars = std::stoi(line.substr(14));
    if (line == "Variables:") {
      for (int k = 0; k < numVars && std::getline(in, line); ++k) {
        std::istringstream row(line);
        int idx;
        std::string name;
        row >> idx >> name;
        if (name == "v(outp)") outp = idx;
        if (name == "v(outn)") outn = idx;
      }
    }
    if (line == "Values:") break;
  }
  if (numVars < 1 || outp < 0 || outn < 0) return false;
  std::vector<double> point(numVars);
  for (;;) {
    std::string word;
    for (int k = 0; k < numVars; ++k) {
      if (k == 0 && !(in >> word)) return !t.empty();  // the point index
      if (!(in >> point[k])) return false;
    }
    t.push_back(point[0]);
    v.push_back(point[outp] - point[outn]);
  }
}

// The instances' working folders in a folder: the base name, a '.' and six characters.
std::vector<std::string> workFolders(const std::string& dir) {
  std::vector<std::string> found;
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (e.is_directory() && name.size() == 16 && name.rfind("KRVAMISPC.", 0) == 0)
      found.push_back(e.path().string());
  }
  return found;
}

double interp(const std::vector<double>& t, const std::vector<double>& v, double at) {
  size_t k = 1;
  while (k + 1 < t.size() && t[k] < at) ++k;
  const double f = (at - t[k - 1]) / (t[k] - t[k - 1]);
  return v[k - 1] + f * (v[k] - v[k - 1]);
}

}  // namespace

TEST(TSpice, ExportsAndPrototype) {
  EXPECT_EQ(ngIniDone, 0);
  EXPECT_EQ(ng_exit(7, 0, 1, 2, nullptr), 7);
  EXPECT_EQ(std::string(SpcTmpl).rfind("Quenta Spice AMI deck\n", 0), 0u);

  TSpice proto;
  EXPECT_EQ(proto.getTypeTag(), "SPICE");
  EXPECT_FALSE(proto.isNLTV());
  ASSERT_EQ(proto.getCfgKeys().size(), 4u);
  for (const std::string& value : proto.getCfgVals()) EXPECT_EQ(value, "");
  EXPECT_EQ(proto.getBaseName(), "KRVAMISPC");
  EXPECT_EQ(proto.getWorkFolder(), "");  // a folder is made with the first deck only
  EXPECT_EQ(proto.workPath(".sp"), "");
}

TEST(TSpice, KeysValuesAndChecks) {
  TempDir dir;
  writeText(dir.file("rc.cir"), kRcCircuit);
  Setting s(spiceKeys(dir.file("rc.cir"), kNgspice, "RCAMI", "a=1, b=2") +
            " (SPICE2_PARM_VAL \" x = 3 ,y\") (SPICE2_CKT_FILE \"/no/such/ckt.sp\")");
  LogCapture log;
  std::unique_ptr<TSpice> plain = s.stage();
  std::unique_ptr<TSpice> second = s.stage("SPICE2");
  const std::vector<std::string> keys = {"SPICE_PARM_VAL", "SPICE_CKT_FILE", "SPICE_SUB_NAME",
                                         "SPICE_EXE_FILE"};
  const std::vector<std::string> descs = {"List of user provided spice param and values",
                                          "Path to the spice subckt file", "AMI sub circuit name",
                                          "Path to the ngspice/quenta executable"};
  EXPECT_EQ(plain->getCfgKeys(), keys);
  EXPECT_EQ(plain->getCfgDesc(), descs);
  EXPECT_EQ(second->getCfgKeys()[0], "SPICE2_PARM_VAL");
  EXPECT_EQ(plain->getCfgVals()[0], "a=1, b=2");  // values are kept whole
  EXPECT_EQ(plain->getParmText(), " a=1 b=2");
  EXPECT_EQ(second->getParmText(), " x = 3 y");
  EXPECT_TRUE(plain->isSetup());
  EXPECT_TRUE(plain->setup());
  EXPECT_TRUE(plain->reset());
  EXPECT_EQ(plain->getExePath(), kNgspice);
  EXPECT_FALSE(plain->isHspice());
  EXPECT_EQ(plain->getCktFolder(), fs::canonical(dir.path).string());
  EXPECT_EQ(plain->workPath(".sp"), "");  // no folder before the first deck

  // SPICE2 has no subcircuit name, a missing circuit file and the plain stage's executable.
  EXPECT_TRUE(log.has("E[021]: Required Config setting SPICE2_SUB_NAME is not set or invalid."));
  EXPECT_TRUE(log.has("E[022]: File /no/such/ckt.sp does not exist and can't be loaded."));
  EXPECT_EQ(second->getCktFolder(), "");
  // Such a stage is set up in AMI_Init, which refuses it naming each key.
  EXPECT_FALSE(second->isSetup());
  EXPECT_FALSE(second->setup());
  EXPECT_TRUE(log.has("E[000]: SPICE2: SPICE2_CKT_FILE: the file /no/such/ckt.sp does not exist; "
                      "no block can be simulated"));
  EXPECT_TRUE(log.has("E[000]: SPICE2: SPICE2_SUB_NAME is not set; no block can be simulated"));
  EXPECT_TRUE(log.has("E[000]: SPICE2: SPICE2_EXE_FILE is not set; no block can be simulated"));
  EXPECT_FALSE(log.has("E[000]: SPICE: "));

  Setting none("(SPICE_EXE_FILE \"/no/such/hspice\")");
  LogCapture log2;
  std::unique_ptr<TSpice> bare = none.stage();
  EXPECT_TRUE(log2.has("SPICE_SUB_NAME is not set"));
  EXPECT_TRUE(log2.has("SPICE_CKT_FILE is not set"));
  EXPECT_TRUE(log2.has("File /no/such/hspice does not exist"));
  EXPECT_EQ(bare->getExePath(), "");
  EXPECT_FALSE(bare->isHspice());

  // Any letter case of hspice in the executable's path selects HSPICE.
  writeScript(dir.file("MyHSpice-2020"), "exit 0\n");
  Setting h(spiceKeys(dir.file("rc.cir"), dir.file("MyHSpice-2020")));
  EXPECT_TRUE(h.stage()->isHspice());
}

// The deck of a three-sample block, line by line, for both simulator families.
TEST(TSpice, DeckText) {
  TempDir dir;
  KeepFiles keep;
  writeText(dir.file("rc.cir"), kRcCircuit);
  writeScript(dir.file("hspice"), "exit 0\n");
  const std::string folder = fs::canonical(dir.path).string();
  for (bool hspice : {false, true}) {
    SCOPED_TRACE(hspice);
    Setting s(spiceKeys(dir.file("rc.cir"), hspice ? dir.file("hspice") : kNgspice, "RCAMI",
                        "a=1,b=2"));
    std::unique_ptr<TSpice> stage = s.stage();
    const double block[3] = {0.1, 0.2, 0.3};
    std::string deck;
    ASSERT_TRUE(stage->genSpice(block, 3, deck));
    // The instance's own folder inside the circuit's, the deck named as ever inside it.
    const std::string work = stage->getWorkFolder();
    EXPECT_EQ(work.substr(0, folder.size() + 11), folder + "/KRVAMISPC.");
    EXPECT_EQ(work.size(), folder.size() + 17);
    EXPECT_EQ(deck, work + "/KRVAMISPC.sp");
    EXPECT_EQ(stage->workPath(".sp"), deck);
    std::string want =
        "Quenta Spice AMI deck\n"
        ".tran 1e-12 4e-12\n"
        ".probe VOUT=par('V(OUTP)-V(OUTN)')\n"
        ".probe VINP=par('V(INPP)-V(INPN)')\n"
        ".option noinit acct\n"
        ".option rshunt=1E12\n"
        ".option method=gear\n"
        ".option RELTOL=0.01\n"
        ".option ABSTOL=1N VNTOL=1M\n"
        ".option ITL4=500\n"
        "* The following two lines are for HSpice compatibility\n"
        ".OPTION POST_VERSION=9601\n"
        ".OPTION PROBE POST\n";
    if (hspice) want += ".OPTION INTERP=1\n";
    want +=
        "* INPUT\n"
        "VINP INPP INPN PWL(\n"
        "+ 0 0.1\n"
        "+ 1e-12 0.2\n"
        "+ 2e-12 0.3\n"
        "+ 3e-12 0.3)\n"
        "* AMI Subckt\n"
        ".INC \"" + dir.file("rc.cir") + "\"\n"
        "XAMI INPP INPN OUTP OUTN RCAMI  a=1 b=2\n"
        "* High Z Load\n"
        "RHIZ OUTP OUTN 1E6\n"
        ".end\n";
    EXPECT_EQ(readText(deck), want);
  }
}

// Point times carry the sample interval's digits, whatever the index: with six significant
// digits a block's times would drift off i * dt (and collide beyond a million samples), and the
// transient could end before the last point.
TEST(TSpice, PointTimes) {
  TempDir dir;
  writeText(dir.file("rc.cir"), kRcCircuit);
  const double dt = 1.0 / (32 * 28e9);
  Setting s(spiceKeys(dir.file("rc.cir"), kNgspice), dt, 32 * dt);
  std::unique_ptr<TSpice> stage = s.stage();
  const int n = 5000;
  std::vector<double> block(n, 0.25);
  std::string deck;
  ASSERT_TRUE(stage->genSpice(block.data(), n, deck));
  std::ifstream in(deck);
  double last = -1.0, tran = 0.0;
  int points = 0;
  const double step = stage->getSampInt();  // the model's text of the interval, read back
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".tran ", 0) == 0) tran = std::stod(line.substr(line.rfind(' ')));
    if (line.rfind("+ ", 0) != 0) continue;
    const double t = std::stod(line.substr(2));
    ASSERT_NEAR(t, points * step, 1e-13 * points * step) << line;
    ASSERT_GT(t, last) << line;
    last = t;
    ++points;
  }
  EXPECT_EQ(points, n + 1);
  EXPECT_GE(tran, last);
}

// The real ngspice on the RC stage through the entry points: the Init column and a GetWave
// block agree with the closed-form RC response and with ngspice's own ASCII output of the same
// deck; the deck and output stay with the keep switch and go without it.
TEST(TSpice, NgspiceRcThroughTheEntryPoints) {
  ASSERT_TRUE(fs::exists(kNgspice));
  TempDir dir;
  writeText(dir.file("rc.cir"), kRcCircuit);
  const double dt = 1e-12, tb = 8e-12;
  const std::string params = "(rx (MDL_SUB_MODS \"SPICE\") " + spiceKeys(dir.file("rc.cir"), kNgspice) + ")";
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  std::string deck, raw;

  {
    KeepFiles keep;
    const int rows = 120;
    std::vector<double> column(rows), h(rows);
    for (int i = 0; i < rows; ++i) h[i] = column[i] = i < 5 ? 0.0 : 0.3 * std::exp(-(i - 5) / 12.0);
    void* handle = nullptr;
    char* out = nullptr;
    char* msg = nullptr;
    ASSERT_EQ(AMI_Init(column.data(), rows, 0, dt, tb, text.data(), &out, &handle, &msg), 1);
    const std::string log(msg ? msg : "");
    // The model's instance made one folder in the circuit's; the deck and output keep their
    // names in it.
    const std::vector<std::string> folders = workFolders(dir.path);
    ASSERT_EQ(folders.size(), 1u);
    deck = folders[0] + "/KRVAMISPC.sp";
    raw = folders[0] + "/KRVAMISPC.raw";
    EXPECT_NE(log.find("I[017]: Start simulating " + fs::canonical(deck).string()), std::string::npos);
    EXPECT_NE(log.find("I[003]: Status after ReadWvfm: OK"), std::string::npos);
    std::vector<double> want = rcResponse(h, dt);
    for (int i = 0; i < rows; ++i) ASSERT_NEAR(column[i], want[i], 2e-3) << i;

    std::vector<double> x = nrzBlock(40, 8, 5), y = x, clock(x.size() + 1, 0.5);
    ASSERT_EQ(AMI_GetWave(y.data(), static_cast<long>(y.size()), clock.data(), nullptr, handle), 1);
    want = rcResponse(x, dt);
    double worst = 0.0;
    for (size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::fabs(y[i] - want[i]));
    EXPECT_LT(worst, 2e-3);
    EXPECT_EQ(clock[0], -1.0);  // no clock recovered
    EXPECT_EQ(clock[1], 0.5);

    // The same deck run by ngspice with ASCII output, read by the test's own parser.
    ASSERT_TRUE(fs::exists(deck));
    ASSERT_TRUE(fs::exists(raw));
    const std::string ascii = dir.file("ascii.raw");
    ASSERT_EQ(TProcess::runShell("SPICE_ASCIIRAWFILE=1 " + kNgspice + " -b -n -r '" + ascii + "' '" +
                                 deck + "' > /dev/null 2>&1"),
              0);
    std::vector<double> t, v;
    ASSERT_TRUE(readAsciiRaw(ascii, t, v));
    for (size_t i = 1; i < y.size(); ++i) ASSERT_NEAR(y[i], interp(t, v, i * dt), 1e-12) << i;
    EXPECT_EQ(y[0], y[1]);
    EXPECT_EQ(AMI_Close(handle), 1);
    EXPECT_TRUE(fs::exists(deck));
    EXPECT_TRUE(fs::exists(raw));
  }

  void* handle = nullptr;
  char* out = nullptr;
  char* msg = nullptr;
  std::vector<double> column(50, 0.1);
  ASSERT_EQ(AMI_Init(column.data(), 50, 0, dt, tb, text.data(), &out, &handle, &msg), 1);
  EXPECT_EQ(workFolders(dir.path).size(), 2u);
  EXPECT_EQ(AMI_Close(handle), 1);
  // The kept folder stays as it was; the second instance's went with its files.
  EXPECT_TRUE(fs::exists(deck));
  EXPECT_TRUE(fs::exists(raw));
  EXPECT_EQ(workFolders(dir.path), std::vector<std::string>{fs::path(deck).parent_path().string()});
}

// Building a model (every prototype included) leaves files of those names in the working
// directory alone: a stage removes only what it wrote.
TEST(TSpice, PrototypesRemoveNothing) {
  TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path);
  writeText("KRVAMISPC.sp", "a user's file\n");
  writeText("KRVAMISPC.raw", "another\n");
  {
    Setting s("(MDL_SUB_MODS \"FFE\")");
    std::unique_ptr<TAMIModel> model(TAMIModel::buildAMIModel(&s.tree, "test", 1e-12, 8e-12));
    TSpice proto;
  }
  EXPECT_EQ(readText("KRVAMISPC.sp"), "a user's file\n");
  EXPECT_EQ(readText("KRVAMISPC.raw"), "another\n");
  fs::current_path(before);
}

// What cannot be simulated fails the block and leaves it unchanged: no executable (an earlier
// output is not read back), a deck ngspice rejects, a failing or broken simulator, output that
// is cut short or does not cover the block.
TEST(TSpice, FailuresLeaveTheBlock) {
  TempDir dir;
  writeText(dir.file("rc.cir"), kRcCircuit);

  // A good raw output of a 64-sample block and a short one of a 10-sample block.
  std::vector<double> x = nrzBlock(8, 8, 9);
  {
    Setting s(spiceKeys(dir.file("rc.cir"), kNgspice));
    std::unique_ptr<TSpice> stage = s.stage();
    std::vector<double> y(x.begin(), x.begin() + 10);
    ASSERT_TRUE(stage->calcTDResp(y.data(), 10, nullptr));
    fs::copy_file(stage->workPath(".raw"), dir.file("short.raw"));
    y = x;
    ASSERT_TRUE(stage->calcTDResp(y.data(), static_cast<int>(y.size()), nullptr));
    fs::copy_file(stage->workPath(".raw"), dir.file("good.raw"));
  }
  const std::string good = readText(dir.file("good.raw"));
  const size_t binary = good.find("Binary:\n") + 8;
  writeText(dir.file("header.raw"), good.substr(0, binary));
  writeText(dir.file("cut.raw"), good.substr(0, binary + (good.size() - binary) / 2 + 3));
  writeText(dir.file("text.raw"), "this is not a raw file\n");
  writeText(dir.file("bad.cir"), ".subckt RCAMI inp inn outp outn\nR1 inp outp\n.ends\n");

  struct Case {
    const char* name;
    std::string exe;      // "" for none; "fake" for the stand-in fed from source
    std::string source;
    int status;
    std::string ckt;
    std::string expect;
  };
  const std::string fake = dir.file("fakesim");
  const Case cases[] = {
      {"no executable", "", "", 0, "rc.cir", "E[021]: Required Config setting SPICE_EXE_FILE"},
      {"deck rejected", kNgspice, "", 0, "bad.cir", "ended with status 1"},
      {"simulator fails after writing", "fake", "good.raw", 3, "rc.cir", "ended with status 3"},
      {"no output", "fake", "", 0, "rc.cir", "E[022]: File <output>"},
      {"header only", "fake", "header.raw", 0, "rc.cir", "cannot be read"},
      {"cut short", "fake", "cut.raw", 0, "rc.cir", "cannot be read"},
      {"not a raw file", "fake", "text.raw", 0, "rc.cir", "cannot be read"},
      {"too short in time", "fake", "short.raw", 0, "rc.cir", "does not cover"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.exe == "fake") fakeSimulator(fake, dir.file("args"), c.source.empty() ? "" : dir.file(c.source), c.status);
    Setting s(spiceKeys(dir.file(c.ckt), c.exe == "fake" ? fake : c.exe));
    std::unique_ptr<TSpice> stage = s.stage();
    std::string deck;
    ASSERT_TRUE(stage->genSpice(x.data(), 4, deck));  // makes the instance's folder
    writeText(stage->workPath(".raw"), good);  // an earlier run's output is never taken for this one's
    LogCapture log;
    std::vector<double> y = x;
    EXPECT_FALSE(stage->calcTDResp(y.data(), static_cast<int>(y.size()), nullptr));
    EXPECT_EQ(y, x);
    EXPECT_TRUE(log.has("Status after ReadWvfm: Failed"));
    std::string expect = c.expect;
    const size_t mark = expect.find("<output>");
    if (mark != std::string::npos) expect.replace(mark, 8, stage->workPath(".raw"));
    EXPECT_TRUE(log.has(expect)) << log.text.str();
    if (c.exe.empty()) {
      EXPECT_FALSE(log.has("Start simulating"));
    }
  }

  // A failing stage fails AMI_GetWave; the wave stays as it was.
  const std::string params = "(rx (MDL_SUB_MODS \"SPICE\") " + spiceKeys(dir.file("bad.cir"), kNgspice) + ")";
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  void* handle = nullptr;
  char* out = nullptr;
  char* msg = nullptr;
  std::vector<double> column(16, 0.0);
  EXPECT_EQ(AMI_Init(column.data(), 16, 0, 1e-12, 8e-12, text.data(), &out, &handle, &msg), 0);
  EXPECT_NE(std::string(msg ? msg : "").find("Status after CalTD: Failed"), std::string::npos);
  std::vector<double> y = x, clock(x.size() + 1);
  EXPECT_EQ(AMI_GetWave(y.data(), static_cast<long>(y.size()), clock.data(), nullptr, handle), 0);
  EXPECT_EQ(y, x);
  EXPECT_EQ(handle, nullptr);  // a failed AMI_Init leaves nothing behind
  EXPECT_EQ(AMI_Close(handle), 0);
}

// Command lines: the arguments reach the simulator as single words (a folder with a blank
// included); executables and working paths with shell characters are refused and nothing runs;
// an overlong command is refused.
TEST(TSpice, CommandLines) {
  TempDir dir;
  std::vector<double> x = nrzBlock(4, 8, 3);
  fs::create_directories(dir.file("with blank"));
  writeText(dir.file("with blank/rc.cir"), kRcCircuit);
  writeText(dir.file("rc.cir"), kRcCircuit);
  Setting make(spiceKeys(dir.file("rc.cir"), kNgspice));
  std::vector<double> y = x;
  {
    std::unique_ptr<TSpice> real = make.stage();
    ASSERT_TRUE(real->calcTDResp(y.data(), static_cast<int>(y.size()), nullptr));
    fs::copy_file(real->workPath(".raw"), dir.file("good.raw"));
  }

  const std::string fake = dir.file("with blank/fakesim");
  fakeSimulator(fake, dir.file("args"), dir.file("good.raw"));
  Setting s(spiceKeys(dir.file("with blank/rc.cir"), fake));
  std::unique_ptr<TSpice> stage = s.stage();
  std::vector<double> z = x;
  ASSERT_TRUE(stage->calcTDResp(z.data(), static_cast<int>(z.size()), nullptr));
  EXPECT_EQ(z, y);
  const std::string folder = stage->getWorkFolder();
  EXPECT_EQ(fs::path(folder).parent_path(), fs::canonical(dir.file("with blank")));
  const std::vector<std::string> args = {"-b", "-n", "-r", folder + "/KRVAMISPC.raw",
                                         folder + "/KRVAMISPC.sp"};
  EXPECT_EQ(readLines(dir.file("args")), args);

  // Shell characters in the executable or in the circuit's folder: refused, nothing started (a
  // ';' in the circuit's path already by the deck's include line, at which ngspice ends it).
  const std::string marker = dir.file("ran");
  for (const char* folder : {"semi;colon", "and&amp"}) {
    fs::create_directories(dir.file(folder));
    writeText(dir.file(folder) + "/rc.cir", kRcCircuit);
  }
  writeScript(dir.file("semi;colon/sim"), "touch '" + marker + "'\n");
  writeScript(dir.file("sim"), "touch '" + marker + "'\n");
  const struct {
    std::string ckt, exe, says;
  } refused[] = {
      {dir.file("semi;colon/rc.cir"), dir.file("sim"), "holds a ';', at which ngspice ends"},
      {dir.file("and&amp/rc.cir"), dir.file("sim"), "The simulator command is refused"},
      {dir.file("with blank/rc.cir"), dir.file("semi;colon/sim"),
       "The simulator command is refused"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.ckt + " " + r.exe);
    Setting bad(spiceKeys(r.ckt, r.exe));
    std::unique_ptr<TSpice> st = bad.stage();
    LogCapture log;
    std::vector<double> w = x;
    EXPECT_FALSE(st->calcTDResp(w.data(), static_cast<int>(w.size()), nullptr));
    EXPECT_EQ(w, x);
    EXPECT_TRUE(log.has(r.says)) << log.text.str();
    EXPECT_FALSE(fs::exists(marker));
  }

  const std::string sim = dir.file("sim");
  EXPECT_EQ(simSpice(nullptr, "deck.sp", "out.raw", 0), 0);
  EXPECT_EQ(simSpice(sim.c_str(), "deck.sp", "$(id)", 0), 0);
  EXPECT_EQ(simSpice(sim.c_str(), "a`id`", "out.raw", 1), 0);
  const std::string longPath = "/tmp/" + std::string(500, 'd') + ".sp";
  {
    LogCapture log;
    EXPECT_EQ(simSpice(sim.c_str(), longPath.c_str(), "out.raw", 0), 0);
    EXPECT_TRUE(log.has("longer than 511 characters"));
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(simSpice(sim.c_str(), "deck.sp", "out.raw", 0), 1);  // a safe command runs
  EXPECT_TRUE(fs::exists(marker));
}

// HSPICE's command path with a stand-in (data/fake_hspice) that checks its arguments and the
// deck's interpolation option and writes a .tr0 file: vinp first, then vout = 0.5 x + 0.1 at the
// deck's points. The stage reads vout back through the HSPICE reader.
TEST(TSpice, HspiceStandIn) {
  TempDir dir;
  writeText(dir.file("rc.cir"), kRcCircuit);
  const std::string exe = kData + "/fake_hspice";
  ASSERT_TRUE(fs::exists(exe));
  for (int n : {1, 2, 57}) {
    SCOPED_TRACE(n);
    Setting s(spiceKeys(dir.file("rc.cir"), exe));
    std::unique_ptr<TSpice> stage = s.stage();
    ASSERT_TRUE(stage->isHspice());
    std::vector<double> x(n);
    for (int i = 0; i < n; ++i) x[i] = std::sin(0.3 * i) * 0.7;
    std::vector<double> y = x;
    LogCapture log;
    ASSERT_TRUE(stage->calcTDResp(y.data(), n, nullptr)) << log.text.str();
    for (int i = 0; i < n; ++i) {
      const double want = 0.5 * x[i == 0 && n > 1 ? 1 : i] + 0.1;
      EXPECT_NEAR(y[i], want, 1e-6) << i;
    }
    const std::string folder = stage->getWorkFolder();
    const std::vector<std::string> args = {"-i", folder + "/KRVAMISPC.sp", "-o", folder + "/KRVAMISPC"};
    EXPECT_EQ(readLines(folder + "/KRVAMISPC.args"), args);
    EXPECT_TRUE(fs::exists(folder + "/KRVAMISPC.tr0"));
    stage.reset();
    EXPECT_FALSE(fs::exists(folder));  // with the .args file the stand-in wrote beside them
    EXPECT_TRUE(workFolders(dir.path).empty());
  }
}

// A line break in a value that reaches the deck would add deck lines: a .control block runs a
// shell command. Every such value, by whatever road it comes (the parameter string, an instance's
// renamed key, a preset table), is refused with message 21 naming its key; the model fails to
// initialise, no deck is written and ngspice never runs the command.
TEST(TSpice, ControlCharactersNeverReachTheDeck) {
  ASSERT_TRUE(fs::exists(kNgspice));
  TempDir dir;
  writeText(dir.file("rc.cir"), kRcCircuit);
  const std::string marker = dir.file("injected");
  const std::string inject = "\n.control\nshell touch " + marker + "\n.endc\n*";

  // The injection itself works on this ngspice: the same lines in a deck create the marker.
  writeText(dir.file("probe.sp"), "probe\n.tran 1e-12 4e-12\nV1 a 0 PWL(0 0 1e-12 1)\nR1 a 0 1k" +
                                      inject + "\n.end\n");
  ASSERT_EQ(TProcess::runShell(kNgspice + " -b -n -r '" + dir.file("probe.raw") + "' '" +
                               dir.file("probe.sp") + "' > /dev/null 2>&1"),
            0);
  ASSERT_TRUE(fs::exists(marker));
  fs::remove(marker);

  // An executable whose name ends in a control character (a link to ngspice) is found on disk.
  const std::string oddExe = dir.file("ngspice\x1b");
  fs::create_symlink(kNgspice, oddExe);
  const std::string preset = dir.file("preset.csv");
  writeText(preset, "SPICE_SUB_NAME\nRCAMI\r.control\r\tshell\ttouch\t" + marker + "\r.endc\r*\n");

  const std::string ckt = dir.file("rc.cir");
  struct Case {
    const char* key;
    std::string chain;
    std::string keys;
  };
  const Case cases[] = {
      {"SPICE_SUB_NAME", "SPICE", spiceKeys(ckt, kNgspice, "\"RCAMI" + inject + "\"")},
      {"SPICE_PARM_VAL", "SPICE", spiceKeys(ckt, kNgspice, "RCAMI", "R=1k" + inject)},
      {"SPICE_PARM_VAL", "SPICE", spiceKeys(ckt, kNgspice, "RCAMI", "R=1k, C=10f" + inject)},
      {"SPICE_PARM_VAL", "SPICE", spiceKeys(ckt, kNgspice, "RCAMI", "R=1k\x7f")},  // DEL
      {"SPICE_CKT_FILE", "SPICE", spiceKeys(ckt + inject, kNgspice)},
      {"SPICE_EXE_FILE", "SPICE", spiceKeys(ckt, oddExe)},
      {"SPICE2_SUB_NAME", "SPICE2",
       "(SPICE2_CKT_FILE \"" + ckt + "\") (SPICE2_EXE_FILE " + kNgspice +
           ") (SPICE2_SUB_NAME \"RCAMI" + inject + "\")"},
      {"SPICE_SUB_NAME", "SPICE",
       "(SPICE_CKT_FILE \"" + ckt + "\") (SPICE_EXE_FILE " + kNgspice + ") (MDL_IDX_FILE " +
           preset + ") (MDL_IDX_VALU 0)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    std::vector<double> column(40, 0.0);
    column[3] = 1e11;
    const InitCall r =
        initModel("(rx (MDL_SUB_MODS " + c.chain + ") " + c.keys + ")", column, 1e-12, 8e-12);
    EXPECT_EQ(r.rc, 0);
    const std::string& log = r.msg;
    void* handle = r.handle;
    EXPECT_NE(log.find("E[021]: Required Config setting " + std::string(c.key) +
                       " is not set or invalid."),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("Start simulating"), std::string::npos) << log;
    if (handle) {
      // A GetWave on the refused stage writes no deck either.
      std::vector<double> wave(32, 0.25), clock(40);
      EXPECT_EQ(AMI_GetWave(wave.data(), 32, clock.data(), nullptr, handle), 0);
      EXPECT_EQ(wave, std::vector<double>(32, 0.25));
      AMI_Close(handle);
    }
    EXPECT_FALSE(fs::exists(marker));
    fs::remove(marker);
    EXPECT_TRUE(workFolders(dir.path).empty());  // no deck, so no folder for one
    EXPECT_TRUE(workFolders(".").empty());
  }

  // The same keys without the control characters simulate.
  std::vector<double> column(40, 0.0);
  const InitCall r =
      initModel("(rx (MDL_SUB_MODS SPICE) " + spiceKeys(ckt, kNgspice) + ")", column, 1e-12, 8e-12);
  EXPECT_EQ(r.rc, 1) << r.msg;
  AMI_Close(r.handle);
}

namespace {

// One instance of the RC model driven like a host: AMI_Init on a column, then blocks of a wave
// at the instance's own amplitude through AMI_GetWave. 0 when every block came back as the
// closed-form response of its own input; otherwise the number of the first wrong step.
int runInstance(const std::string& params, double amplitude, int rounds) {
  const double dt = 1e-12, tb = 8e-12;
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  std::vector<double> column(60), h(60);
  for (size_t i = 0; i < column.size(); ++i)
    h[i] = column[i] = i < 4 ? 0.0 : amplitude * std::exp(-(double(i) - 4) / 9.0);
  void* handle = nullptr;
  char* out = nullptr;
  char* msg = nullptr;
  if (AMI_Init(column.data(), 60, 0, dt, tb, text.data(), &out, &handle, &msg) != 1) return 1;
  std::vector<double> want = rcResponse(h, dt);
  int wrong = 0;
  for (size_t i = 0; i < column.size() && !wrong; ++i)
    if (std::fabs(column[i] - want[i]) > 2e-3 * amplitude) wrong = 2;
  for (int r = 0; r < rounds && !wrong; ++r) {
    std::vector<double> x = nrzBlock(12, 8, 40 + r);
    for (double& v : x) v *= amplitude / 0.4;
    std::vector<double> y = x, clock(x.size() + 1);
    if (AMI_GetWave(y.data(), static_cast<long>(y.size()), clock.data(), nullptr, handle) != 1) {
      wrong = 3 + r;
      break;
    }
    // The block's own response: the other instance's (another amplitude) is far off it.
    want = rcResponse(x, dt);
    for (size_t i = 0; i < y.size(); ++i)
      if (std::fabs(y[i] - want[i]) > 2e-3 * amplitude) {
        wrong = 3 + r;
        break;
      }
  }
  if (AMI_Close(handle) != 1 && !wrong) wrong = 100;
  return wrong;
}

}  // namespace

// Two instances of one circuit with different input amplitudes, in two threads and then in two
// processes, started together and each simulating block after block with the real ngspice:
// each gets its own result, and once closed neither leaves a file behind. With working files
// of fixed names in the circuit's folder they overwrote and deleted each other's deck and
// output, and a block could come back as the other instance's.
TEST(TSpice, ParallelInstancesEachGetTheirOwnResult) {
  ASSERT_TRUE(fs::exists(kNgspice));
  TempDir dir;
  writeText(dir.file("rc.cir"), kRcCircuit);
  const std::string params =
      "(rx (MDL_SUB_MODS \"SPICE\") " + spiceKeys(dir.file("rc.cir"), kNgspice) + ")";
  const double amplitudes[2] = {0.2, 0.7};
  const int rounds = 6;

  {
    std::atomic<int> ready(0);
    int results[2] = {-1, -1};
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k)
      threads.emplace_back([&, k] {
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        results[k] = runInstance(params, amplitudes[k], rounds);
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(results[0], 0) << "1: Init failed, 2: Init column, 3+r: block r, 100: Close";
    EXPECT_EQ(results[1], 0);
    EXPECT_TRUE(workFolders(dir.path).empty());
  }

  // Two processes, released together through a pipe.
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  pid_t children[2];
  for (int k = 0; k < 2; ++k) {
    children[k] = fork();
    ASSERT_GE(children[k], 0);
    if (children[k] == 0) {
      close(gate[1]);
      char go;
      const bool released = read(gate[0], &go, 1) == 1;
      _exit(released ? runInstance(params, amplitudes[k], rounds) : 99);
    }
  }
  close(gate[0]);
  ASSERT_EQ(write(gate[1], "gg", 2), 2);
  close(gate[1]);
  for (int k = 0; k < 2; ++k) {
    int status = 0;
    ASSERT_EQ(waitpid(children[k], &status, 0), children[k]);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "process " << k;
  }
  EXPECT_TRUE(workFolders(dir.path).empty());
}

namespace {

const char* const kPhrase = "Spc-7tbl#";

// One model run as a host drives it, in a child process working in the folder run: AMI_Init on
// a column, one AMI_GetWave block, AMI_Close. What it gives back, and what reached its console
// (the logger's echo and the simulator's own output both go there).
struct HostedRun {
  ChildEnd end;
  long init = -1;
  long wave = -1;
  std::vector<double> column;
  std::vector<double> block;
  std::string msg;
  std::string console;
};

HostedRun hostRun(const std::string& params, const std::string& run,
                  const std::vector<double>& column, const std::vector<double>& block) {
  const std::string result = run + "/../result.bin", console = run + "/../console.txt";
  HostedRun r;
  r.end = runChild(
      [&]() {
        if (chdir(run.c_str()) != 0) return 90;
        setenv(TEncDecUtil::sPassPhraseVar, kPhrase, 1);
        std::vector<double> c = column, w = block, clock(block.size() + 1);
        const InitCall call = initModel(params, c, 1e-12, 8e-12);
        long wave = -1;
        if (call.handle) {
          wave = AMI_GetWave(w.data(), static_cast<long>(w.size()), clock.data(), nullptr,
                             call.handle);
          AMI_Close(call.handle);
        }
        std::ofstream out(result, std::ios::binary);
        const long sizes[4] = {call.rc, wave, static_cast<long>(call.msg.size()), 0};
        out.write(reinterpret_cast<const char*>(sizes), sizeof sizes);
        out.write(reinterpret_cast<const char*>(c.data()), c.size() * sizeof(double));
        out.write(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(double));
        out << call.msg;
        return out ? 0 : 91;
      },
      60, console);
  std::ifstream in(result, std::ios::binary);
  long sizes[4] = {-1, -1, 0, 0};
  in.read(reinterpret_cast<char*>(sizes), sizeof sizes);
  r.init = sizes[0];
  r.wave = sizes[1];
  r.column.resize(column.size());
  r.block.resize(block.size());
  in.read(reinterpret_cast<char*>(r.column.data()), r.column.size() * sizeof(double));
  in.read(reinterpret_cast<char*>(r.block.data()), r.block.size() * sizeof(double));
  r.msg.resize(static_cast<size_t>(std::max(0L, sizes[2])));
  in.read(&r.msg[0], static_cast<std::streamsize>(r.msg.size()));
  r.console = readText(console);
  fs::remove(result);
  fs::remove(console);
  return r;
}

// Every regular file below the folder that holds the text, but the inputs named.
std::vector<std::string> filesHolding(const std::string& dir, const std::string& text,
                                      const std::vector<std::string>& inputs) {
  std::vector<std::string> found;
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file() || e.is_symlink()) continue;
    const std::string path = e.path().string();
    if (std::find(inputs.begin(), inputs.end(), path) != inputs.end()) continue;
    if (readText(path).find(text) != std::string::npos) found.push_back(path);
  }
  return found;
}

// Every working folder below dir, at any depth.
std::vector<std::string> workFoldersBelow(const std::string& dir) {
  std::vector<std::string> found = workFolders(dir);
  for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
    if (e.is_directory() && !e.is_symlink())
      for (const std::string& f : workFolders(e.path().string())) found.push_back(f);
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  return found;
}

// Nine digits no other text holds: the parameter values of the tables carry them.
std::string randomDigits() {
  std::random_device rd;
  std::string digits = std::to_string(1 + rd() % 9);
  while (digits.size() < 9) digits += std::to_string(rd() % 10);
  return digits;
}

}  // namespace

// A preset table that gives the SPICE stage its subcircuit, its parameters or its circuit,
// encrypted and in the clear, with the real ngspice. Encrypted, the deck never exists as a file
// (not even with the keep switch): ngspice reads it from its standard input and its own output,
// which repeats deck lines when it finds fault with them, is not shown; no file, msg or console
// line holds a value of the table, and the results are the same bits as from the table in the
// clear. HSPICE, which reads its deck only from a file and lists it, is refused in AMI_Init
// naming the keys and the table. In the clear each value is found where the search looks.
TEST(TSpice, ValuesOfAnEncryptedTableReachNoFile) {
  ASSERT_TRUE(fs::exists(kNgspice));
  const std::string digits = randomDigits();
  const std::string resistor = "R=1.000" + digits + "k";
  const std::string hspice = kData + "/fake_hspice";
  struct Case {
    const char* what;
    std::string header;  // the table's two rows; $C the circuit's path
    std::string row;
    std::string keys;    // the parameter string's own SPICE keys; $C, $E the executable
    std::string exe;
    bool works;          // AMI_Init and AMI_GetWave give 1 (else AMI_Init 0 when encrypted)
    std::vector<std::string> says;  // lines of the encrypted run's msg; $T the table
  };
  const std::string sealedLine =
      "the simulator reads it from its standard input, and its own output is not shown; "
      "KORVEL_SPICEAMI_KEEPSPC keeps its output file alone";
  const Case cases[] = {
      {"subcircuit and parameters", "SPICE_SUB_NAME,SPICE_PARM_VAL", "RCAMI," + resistor + " C=10f",
       "(SPICE_CKT_FILE $C) (SPICE_EXE_FILE $E)", kNgspice, true,
       {"W[000]: SPICE: the deck KRVAMISPC.sp is not written: SPICE_PARM_VAL and SPICE_SUB_NAME "
        "come from the encrypted table $T; " + sealedLine,
        "I[017]: Start simulating the deck of SPICE on the simulator's standard input..."}},
      {"the circuit too, the string gives the subcircuit",
       "SPICE_SUB_NAME,SPICE_PARM_VAL,SPICE_CKT_FILE", "RCAMI," + resistor + " C=10f,$C",
       "(SPICE_SUB_NAME RCAMI) (SPICE_EXE_FILE $E)", kNgspice, true,
       {"W[000]: SPICE: the deck KRVAMISPC.sp is not written: SPICE_PARM_VAL and SPICE_CKT_FILE "
        "come from the encrypted table $T; " + sealedLine}},
      {"a subcircuit ngspice does not know", "SPICE_SUB_NAME,SPICE_PARM_VAL",
       "RC" + digits + "," + resistor, "(SPICE_CKT_FILE $C) (SPICE_EXE_FILE $E)", kNgspice, false,
       {"ended with status 1 (its output is not shown: the deck holds values of an encrypted "
        "table)"}},
      {"HSPICE", "SPICE_PARM_VAL", resistor + " C=10f",
       "(SPICE_CKT_FILE $C) (SPICE_SUB_NAME RCAMI) (SPICE_EXE_FILE $E)", hspice, true,
       {"E[021]: Required Config setting SPICE_PARM_VAL is not set or invalid.",
        "E[000]: SPICE: SPICE_PARM_VAL comes from the encrypted table $T, and HSPICE reads its "
        "deck only from a file, and lists it; no deck is written"}},
  };
  KeepFiles keep;  // asks for the deck: it is still never written
  std::vector<double> column(80, 0.0), block = nrzBlock(10, 8, 21);
  for (int i = 6; i < 80; ++i) column[i] = 0.3 * std::exp(-(i - 6) / 10.0);
  for (const Case& c : cases) {
    HostedRun results[2];
    for (const bool encrypted : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (encrypted ? ", encrypted" : ", in the clear"));
      TempDir dir;
      fs::create_directories(dir.file("ckt"));
      fs::create_directories(dir.file("run"));
      const std::string ckt = dir.file("ckt/rc.cir");
      writeText(ckt, kRcCircuit);
      const std::string clear = replacedAll(c.header + "\n" + c.row + "\n", "$C", ckt);
      const std::string table = dir.file(encrypted ? "vendor.ENS" : "vendor.csv");
      writeText(table, encrypted ? TEncDecUtil::encryptStrToStr(clear, kPhrase) : clear);
      const std::string params =
          "(rx (MDL_SUB_MODS SPICE) " + replacedAll(replacedAll(c.keys, "$C", ckt), "$E", c.exe) +
          " (MDL_IDX_FILE " + table + ") (MDL_IDX_VALU 0))";
      HostedRun& r = results[encrypted];
      r = hostRun(params, dir.file("run"), column, block);
      ASSERT_EQ(r.end.how, ChildEnd::EXITED);
      ASSERT_EQ(r.end.code, 0);
      const bool works = c.works && !(encrypted && c.exe == hspice);
      EXPECT_EQ(r.init, works ? 1 : 0) << r.msg;
      EXPECT_EQ(r.wave, works ? 1 : r.init == 1 ? 0 : -1) << r.msg;
      for (const std::string& line : c.says) {
        const std::string text = replacedAll(line, "$T", table);
        EXPECT_EQ(r.msg.find(text) != std::string::npos, encrypted) << text << "\n" << r.msg;
      }

      // Where a value of the table, or the deck itself, could be: every file the run left
      // (the keep switch keeps them), msg and the console.
      const std::vector<std::string> inputs = {ckt, table};
      const std::vector<std::string> holding = filesHolding(dir.path, digits, inputs);
      const std::vector<std::string> decks = filesHolding(dir.path, "XAMI INPP INPN", inputs);
      const bool shown = r.msg.find(digits) != std::string::npos ||
                         r.console.find(digits) != std::string::npos;
      std::vector<std::string> folders = workFoldersBelow(dir.path);
      if (encrypted) {
        EXPECT_TRUE(holding.empty()) << holding.front();
        EXPECT_TRUE(decks.empty()) << decks.front();
        EXPECT_FALSE(shown) << r.msg << r.console;
        EXPECT_EQ(r.console.find("No. of Data Rows"), std::string::npos);  // ngspice's notes
        for (const std::string& folder : folders) {
          EXPECT_FALSE(fs::exists(folder + "/KRVAMISPC.sp")) << folder;
          // Never inside a folder the table named: in the working directory then.
          const std::string parent = fs::path(folder).parent_path().string();
          EXPECT_EQ(parent, dir.file(c.header.find("CKT") != std::string::npos ? "run" : "ckt"));
        }
      } else if (c.exe == kNgspice) {
        EXPECT_FALSE(holding.empty());  // the deck, kept
        EXPECT_FALSE(decks.empty());
        if (c.works) EXPECT_NE(r.console.find("No. of Data Rows"), std::string::npos);
        else EXPECT_TRUE(shown);  // ngspice repeats the line it refuses
      }
      if (encrypted && c.exe == hspice) {
        EXPECT_TRUE(folders.empty());  // refused before any deck
      }
    }
    // The values reach the simulator all the same: the same bits either way.
    if (c.works && c.exe == kNgspice) {
      EXPECT_EQ(results[0].column, results[1].column);
      EXPECT_EQ(results[0].block, results[1].block);
      const std::vector<double> want = rcResponse(block, 1e-12);
      for (size_t i = 0; i < block.size(); ++i) ASSERT_NEAR(results[1].block[i], want[i], 3e-3) << i;
    }
  }
}

// A circuit of the user's own that holds ngspice control commands gets no value of an
// encrypted preset table: a .control block or a "*#" line, in the circuit or in a file it
// includes (beside it, in the working directory, through .lib), runs any command with the
// deck in reach, and "listing e > listing.txt" writes every value to a file. AMI_Init refuses
// it with message 21 and a line naming the key, the table and where the commands are; ngspice
// never runs. The same circuits with the table in the clear run, and write the listing, which
// holds the value (the commands are the user's, the values too). A circuit whose includes
// cannot be looked through (a FIFO) is refused without blocking; a sound one with a comment
// that mentions .control gives no warning.
TEST(TSpice, ControlCommandsOfTheCircuitGetNoSealedValue) {
  ASSERT_TRUE(fs::exists(kNgspice));
  const std::string digits = randomDigits();
  const std::string resistor = "R=1.047" + digits + "k";
  struct Case {
    const char* what;
    std::string circuit;  // after the subcircuit; $R the run folder
    std::vector<std::pair<std::string, std::string>> files;  // beside it ("ckt/...") or in run/
    std::string found;    // what the refusal names; "" for a circuit that runs; $C the circuit,
                          // $K its canonical folder
    bool clearToo;        // run with the table in the clear as well
  };
  const std::string listing = "listing e > listing.txt\n";
  const Case cases[] = {
      {"a .control block", ".control\n" + listing + ".endc\n", {},
       "a .control block at line 6 of $C", true},
      {"a *# line", "*# " + listing, {}, "a control line (*#) at line 6 of $C", true},
      {"a .control block in a file beside it, in capitals", ".include ctl.inc\n",
       {{"ckt/ctl.inc", "* commands\n  .CONTROL\n" + listing + ".ENDC\n"}},
       "a .control block at line 2 of $K/ctl.inc", true},
      {"a *# line in a file of the working directory", ".inc 'sub/ctl.inc'\n",
       {{"run/sub/ctl.inc", "\t*#" + listing}}, "a control line (*#) at line 1 of sub/ctl.inc", true},
      {"a .control block in a library section", ".lib \"$K/lib.inc\" fast\n",
       {{"ckt/lib.inc", ".lib fast\n.control\n" + listing + ".endc\n.endl\n"}},
       "a .control block at line 2 of $K/lib.inc", true},
      {"an include that is a FIFO", ".include pipe.inc\n", {{"ckt/pipe.inc", ""}},
       "the file $K/pipe.inc is not a regular file (a FIFO, a device or a socket), so it cannot "
       "be looked through", false},
      {"a sound circuit", "* no .control here, nor *# commands\n.include more.inc\n",
       {{"ckt/more.inc", "* only a comment\n"}}, "", true},
  };
  std::vector<double> column(80, 0.0), block = nrzBlock(10, 8, 23);
  for (int i = 6; i < 80; ++i) column[i] = 0.3 * std::exp(-(i - 6) / 10.0);
  for (const Case& c : cases) {
    for (const bool encrypted : {true, false}) {
      if (!encrypted && !c.clearToo) continue;
      SCOPED_TRACE(std::string(c.what) + (encrypted ? ", encrypted" : ", in the clear"));
      TempDir dir;
      fs::create_directories(dir.file("ckt"));
      fs::create_directories(dir.file("run"));
      const std::string ckt = dir.file("ckt/rc.cir");
      const std::string folder = fs::canonical(dir.file("ckt")).string();
      writeText(ckt, kRcCircuit + replacedAll(c.circuit, "$K", folder));
      for (const auto& f : c.files) {
        fs::create_directories(fs::path(dir.file(f.first)).parent_path());
        if (f.first.find("pipe") != std::string::npos)
          ASSERT_EQ(mkfifo(dir.file(f.first).c_str(), 0600), 0);
        else
          writeText(dir.file(f.first), f.second);
      }
      const std::string clear = "SPICE_PARM_VAL\n" + resistor + " C=10f\n";
      const std::string table = dir.file(encrypted ? "vendor.ENS" : "vendor.csv");
      writeText(table, encrypted ? TEncDecUtil::encryptStrToStr(clear, kPhrase) : clear);
      const std::string params = "(rx (MDL_SUB_MODS SPICE) " + spiceKeys(ckt, kNgspice, "RCAMI", "") +
                                 " (MDL_IDX_FILE " + table + ") (MDL_IDX_VALU 0))";
      const HostedRun r = hostRun(params, dir.file("run"), column, block);
      ASSERT_EQ(r.end.how, ChildEnd::EXITED);
      ASSERT_EQ(r.end.code, 0);
      const bool refused = encrypted && !c.found.empty();
      EXPECT_EQ(r.init, refused ? 0 : 1) << r.msg;
      const std::vector<std::string> holding =
          filesHolding(dir.path, digits, {ckt, table});
      if (refused) {
        const std::string found = replacedAll(replacedAll(c.found, "$C", ckt), "$K", folder);
        EXPECT_NE(r.msg.find("E[021]: Required Config setting SPICE_PARM_VAL is not set or invalid."),
                  std::string::npos)
            << r.msg;
        EXPECT_NE(r.msg.find("E[000]: SPICE: SPICE_PARM_VAL comes from the encrypted table " +
                             table + ", and the circuit " + ckt +
                             " holds ngspice control commands, which would see the deck and may "
                             "write it to a file: " + found + "; no deck is written"),
                  std::string::npos)
            << r.msg;
        EXPECT_EQ(r.msg.find("Start simulating"), std::string::npos) << r.msg;
        EXPECT_TRUE(holding.empty()) << holding.front();
        EXPECT_FALSE(fs::exists(dir.file("run/listing.txt")));
      } else if (c.found.empty()) {
        // Nothing to say beyond where the deck goes.
        EXPECT_EQ(r.msg.find("E["), std::string::npos) << r.msg;
        EXPECT_EQ(r.msg.find("W["), std::string::npos) << r.msg;
        EXPECT_EQ(r.wave, 1);
        if (encrypted) {
          EXPECT_TRUE(holding.empty()) << holding.front();
        }
      } else {
        // In the clear the commands run, and the listing shows the value.
        EXPECT_EQ(r.wave, 1) << r.msg;
        ASSERT_TRUE(fs::exists(dir.file("run/listing.txt")));
        EXPECT_NE(readText(dir.file("run/listing.txt")).find("1.047" + digits.substr(0, 6)),
                  std::string::npos);
      }
      if (encrypted) {
        EXPECT_EQ(r.msg.find(digits), std::string::npos) << r.msg;
      }
    }
  }
}

// A .save of a device parameter ("@r.xami.r1[resistance]") makes ngspice write that parameter,
// a value of the deck, as a vector into its output file, which the keep switch leaves on disk:
// a circuit that holds one, on a line of its own or a continuation line, gets no value of an
// encrypted preset table, and AMI_Init refuses it naming the key, the table and the line. In
// the clear the output holds the resistance, which shows the way is real; a .save of node
// voltages, and an "@" in a comment, run with the table encrypted too.
TEST(TSpice, SavedDeviceParametersGetNoSealedValue) {
  ASSERT_TRUE(fs::exists(kNgspice));
  const std::string digits = randomDigits();
  const double ohms = std::stod("1.047" + digits) * 1e3;
  const struct {
    const char* what;
    std::string circuit;  // after the subcircuit, whose five lines come first
    std::string found;    // what the refusal names, $C the circuit; "" for one that runs
  } cases[] = {
      {"a .save of the resistance", ".save v(outp) @r.xami.r1[resistance]\n",
       "a .save of a device parameter (@), which writes its value into the simulator's output, "
       "at line 6 of $C"},
      {"on a continuation line, past a comment", ".SAVE v(outp)\n* and\n+ @r.xami.r1[resistance]\n",
       "a .save of a device parameter (@), which writes its value into the simulator's output, "
       "at line 8 of $C"},
      {"a .save of node voltages", ".save v(outp) v(outn)\n* not @r.xami.r1[resistance]\n", ""},
  };
  std::vector<double> column(80, 0.0), block = nrzBlock(10, 8, 23);
  for (int i = 6; i < 80; ++i) column[i] = 0.3 * std::exp(-(i - 6) / 10.0);
  KeepFiles keep;
  for (const auto& c : cases) {
    for (const bool encrypted : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (encrypted ? ", encrypted" : ", in the clear"));
      TempDir dir;
      fs::create_directories(dir.file("run"));
      const std::string ckt = dir.file("rc.cir");
      writeText(ckt, kRcCircuit + c.circuit);
      const std::string clear = "SPICE_PARM_VAL\nR=1.047" + digits + "k C=10f\n";
      const std::string table = dir.file(encrypted ? "vendor.ENS" : "vendor.csv");
      writeText(table, encrypted ? TEncDecUtil::encryptStrToStr(clear, kPhrase) : clear);
      const std::string params = "(rx (MDL_SUB_MODS SPICE) " +
                                 spiceKeys(ckt, kNgspice, "RCAMI", "") + " (MDL_IDX_FILE " +
                                 table + ") (MDL_IDX_VALU 0))";
      const HostedRun r = hostRun(params, dir.file("run"), column, block);
      ASSERT_EQ(r.end.how, ChildEnd::EXITED);
      ASSERT_EQ(r.end.code, 0);
      // The resistance among the vectors of any output file left behind.
      bool saved = false;
      for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir.path)) {
        if (e.path().extension() != ".raw") continue;
        TRawReader reader(e.path().string(), nullptr);
        for (size_t k = 0; k < reader.mSigNames.size(); ++k)
          for (long i = 0; i < reader.mNumPnts; ++i)
            saved = saved || std::fabs(reader.mYData[k][i] - ohms) < 1e-9 * ohms;
      }
      if (encrypted && !c.found.empty()) {
        EXPECT_EQ(r.init, 0) << r.msg;
        const std::string line = "E[000]: SPICE: SPICE_PARM_VAL comes from the encrypted table " +
                                 table + ", and the circuit " + ckt +
                                 " holds ngspice control commands, which would see the deck and "
                                 "may write it to a file: " +
                                 replacedAll(c.found, "$C", ckt) + "; no deck is written\n";
        // Said once: the column the model still hands the refused stage adds nothing.
        size_t times = 0;
        for (size_t at = r.msg.find(line); at != std::string::npos; at = r.msg.find(line, at + 1))
          ++times;
        EXPECT_EQ(times, 1u) << r.msg;
        EXPECT_EQ(r.msg.find("Start simulating"), std::string::npos) << r.msg;
        EXPECT_FALSE(saved);
      } else {
        EXPECT_EQ(r.init, 1) << r.msg;
        EXPECT_EQ(r.wave, 1) << r.msg;
        EXPECT_EQ(r.msg.find("E["), std::string::npos) << r.msg;
        EXPECT_EQ(saved, !c.found.empty());
      }
      if (encrypted) {
        EXPECT_EQ(r.msg.find(digits), std::string::npos) << r.msg;
      }
    }
  }
}

// The files a circuit's include lines name, as ngspice 39 reads the lines and finds the files:
// it cuts a line of an included file at ';', "//" and a '$' after a blank or a comma (within
// quotes too), takes no name from a continuation line, drops carriage returns wherever they
// stand, and looks in the working directory first, then in NGSPICE_INPUT_DIR, then beside the
// including file; a .lib line splits at quotes as at blanks and is found from the deck's
// folder (the working directory first) or from a library file's. Each case runs twice:
// in the clear, where the real ngspice shows which file it read (each file's .control block
// echoes its mark and lists the deck into the working directory); then with the values from
// an encrypted table, where AMI_Init must refuse naming that very file, or, where ngspice reads
// no file the scan looked through, refuse naming the line; ngspice never runs, and no file
// holds a value. A circuit whose include ngspice finds clean runs sealed.
TEST(TSpice, IncludeLinesAreReadAsNgspiceReadsThem) {
  ASSERT_TRUE(fs::exists(kNgspice));
  const std::string digits = randomDigits();
  const std::string resistor = "R=1.047" + digits + "k";
  struct Case {
    const char* what;
    std::string lines;  // after the subcircuit's five lines; $K the circuit's folder
    // Files below the test's folder: ckt/ holds the circuit, run/ is the working directory,
    // in/ is NGSPICE_INPUT_DIR and home/ is HOME. "<X>" in a file's text stands for a .control
    // block that shows the mark X and lists the deck; "->" is a link to nowhere.
    std::vector<std::pair<std::string, std::string>> files;
    std::string read;    // the mark of the file ngspice reads, "" for none
    std::string found;   // sealed: what the refusal names ($K, $C, $I, $H), "" for none
    bool works = false;  // sealed, without a refusal: AMI_Init gives 1 (else ngspice fails)
  };
  const std::string names = " is an include line that names no file ngspice would read";
  const Case cases[] = {
      {"a ';' comment", ".include evil.inc;x\n", {{"ckt/evil.inc", "<e>"}}, "e",
       "a .control block at line 1 of $K/evil.inc"},
      {"a '//' comment", ".include evil.inc//x\n", {{"ckt/evil.inc", "<e>"}}, "e",
       "a .control block at line 1 of $K/evil.inc"},
      {"a '$' comment after a comma", ".incl evil.inc,$x\n",
       {{"ckt/evil.inc,", "<c>"}, {"ckt/evil.inc,$x", "<x>"}}, "c",
       "a .control block at line 1 of $K/evil.inc,"},
      {"a '$' within a name", ".include evil.inc$x\n",
       {{"ckt/evil.inc", "<e>"}, {"ckt/evil.inc$x", "<x>"}}, "x",
       "a .control block at line 1 of $K/evil.inc$x"},
      {"a ';' within quotes", ".include \"evil.inc;x\"\n",
       {{"ckt/evil.inc", "<e>"}, {"ckt/evil.inc;x", "<x>"}}, "", "line 6 of $C" + names},
      {"a blank '$' within quotes", ".include \"evil dir $x\"\n", {{"ckt/evil dir $x", "<x>"}},
       "", "line 6 of $C" + names},
      {"quotes around blanks, in capitals", ".INCLUDE 'Evil Dir/evil.inc'x\n",
       {{"ckt/Evil Dir/evil.inc", "<q>"}, {"ckt/Evil", "<w>"}}, "q",
       "a .control block at line 1 of $K/Evil Dir/evil.inc"},
      {"the name on a continuation line", ".include\n+ evil.inc\n", {{"ckt/evil.inc", "<e>"}},
       "", "line 6 of $C" + names},
      {"an empty name (ngspice reads the folder)", ".include \"\" evil.inc\n",
       {{"ckt/evil.inc", "<e>"}}, "", "line 6 of $C" + names},
      {"a name found nowhere", ".include gone.inc\n", {}, "",
       "the file gone.inc that line 6 of $C includes is not where ngspice looks for it"},
      {"a carriage return within .control", ".include cr.inc\n",
       {{"ckt/cr.inc", ".con\rtrol\necho mark-r\nlisting e > leak-r.txt\n.endc\n"}}, "r",
       "a .control block at line 1 of $K/cr.inc"},
      {"the working directory first", ".include both.inc\n",
       {{"run/both.inc", "<w>"}, {"ckt/both.inc", "* clean\n"}}, "w",
       "a .control block at line 1 of both.inc"},
      {"the working directory's clean file first", ".include both.inc\n",
       {{"run/both.inc", "* clean\n"}, {"ckt/both.inc", "<b>"}}, "", "", true},
      {"NGSPICE_INPUT_DIR before the circuit's folder", ".include deep.inc\n",
       {{"in/deep.inc", "<i>"}, {"ckt/deep.inc", "* clean\n"}}, "i",
       "a .control block at line 1 of $I/deep.inc"},
      {"a link to nowhere passed over", ".include link.inc\n",
       {{"run/link.inc", "->"}, {"ckt/link.inc", "<l>"}}, "l",
       "a .control block at line 1 of $K/link.inc"},
      {"the home folder", ".include \"~/home.inc\"\n",
       {{"home/home.inc", "<h>"}, {"ckt/~/home.inc", "<t>"}}, "h",
       "a .control block at line 1 of $H/home.inc"},
      {"a library in the working directory", ".lib models.lib tt\n",
       {{"run/models.lib", ".lib tt\n<m>.endl\n"},
        {"ckt/models.lib", ".lib tt\n.endl\n"}}, "m",
       "a .control block at line 2 of models.lib"},
      {"a library beside the circuit only (ngspice does not look there)", ".lib models.lib tt\n",
       {{"ckt/models.lib", ".lib tt\n<m>.endl\n"}}, "",
       "the file models.lib that line 6 of $C includes is not where ngspice looks for it"},
      {"a library line cut at its ';' (ngspice stops on it)", ".lib lib.l;x tt\n",
       {{"run/lib.l;x", ".lib tt\n<s>.endl\n"},
        {"run/lib.l", ".lib tt\n<t>.endl\n"}}, "", "", false},
      {"a library line's section cut at its '$'", ".lib lib.l tt,$x\n",
       {{"run/lib.l", ".lib tt,\n<t>.endl\n"}}, "t",
       "a .control block at line 2 of lib.l"},
      {"a library line splits at quotes", ".lib \"lib tt\" x\n",
       {{"run/lib", ".lib tt\n<q>.endl\n"},
        {"run/lib tt", ".lib x\n<w>.endl\n"}}, "q",
       "a .control block at line 2 of lib"},
      {"a library's library beside it", ".lib \"$K/lib/a.lib\" tt\n",
       {{"ckt/lib/a.lib", ".lib tt\n.lib b.lib tt\n.endl\n"},
        {"ckt/lib/b.lib", ".lib tt\n<n>.endl\n"},
        {"run/b.lib", "->"}}, "n", "a .control block at line 2 of $K/lib/b.lib"},
  };
  std::vector<double> column(80, 0.0), block = nrzBlock(10, 8, 29);
  for (int i = 6; i < 80; ++i) column[i] = 0.3 * std::exp(-(i - 6) / 10.0);
  const char* const oldHome = getenv("HOME");
  const std::string home = oldHome ? oldHome : "";
  for (const Case& c : cases) {
    for (const bool encrypted : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (encrypted ? ", encrypted" : ", in the clear"));
      TempDir dir;
      for (const char* sub : {"ckt", "run", "in", "home"}) fs::create_directories(dir.file(sub));
      const std::string ckt = dir.file("ckt/rc.cir");
      const std::string folder = fs::canonical(dir.file("ckt")).string();
      writeText(ckt, kRcCircuit + replacedAll(c.lines, "$K", folder));
      std::vector<std::string> marks;
      for (const auto& f : c.files) {
        const std::string path = dir.file(f.first);
        fs::create_directories(fs::path(path).parent_path());
        if (f.second == "->") {
          fs::create_symlink(dir.file("nowhere"), path);
        } else {
          std::string text = f.second;
          const size_t at = text.find('<');
          if (at != std::string::npos) {
            const std::string mark = text.substr(at + 1, text.find('>') - at - 1);
            marks.push_back(mark);
            text.replace(at, mark.size() + 2, ".control\necho mark-" + mark +
                                                  "\nlisting e > leak-" + mark + ".txt\n.endc\n");
          }
          else if (text.find("mark-") != std::string::npos)
            marks.push_back(text.substr(text.find("mark-") + 5, 1));
          writeText(path, text);
        }
      }
      const std::string clear = "SPICE_PARM_VAL\n" + resistor + " C=10f\n";
      const std::string table = dir.file(encrypted ? "vendor.ENS" : "vendor.csv");
      writeText(table, encrypted ? TEncDecUtil::encryptStrToStr(clear, kPhrase) : clear);
      const std::string params = "(rx (MDL_SUB_MODS SPICE) " +
                                 spiceKeys(ckt, kNgspice, "RCAMI", "") + " (MDL_IDX_FILE " +
                                 table + ") (MDL_IDX_VALU 0))";
      setenv("NGSPICE_INPUT_DIR", dir.file("in").c_str(), 1);
      setenv("HOME", dir.file("home").c_str(), 1);
      const HostedRun r = hostRun(params, dir.file("run"), column, block);
      unsetenv("NGSPICE_INPUT_DIR");
      if (oldHome) setenv("HOME", home.c_str(), 1);
      ASSERT_EQ(r.end.how, ChildEnd::EXITED);
      ASSERT_EQ(r.end.code, 0);
      if (!encrypted) {
        // What ngspice read: the one mark expected, no other.
        for (const std::string& mark : marks)
          EXPECT_EQ(r.console.find("mark-" + mark) != std::string::npos, mark == c.read)
              << mark << "\n" << r.console;
        if (!c.read.empty()) {
          ASSERT_TRUE(fs::exists(dir.file("run/leak-" + c.read + ".txt"))) << r.console;
          EXPECT_NE(readText(dir.file("run/leak-" + c.read + ".txt")).find(digits.substr(0, 6)),
                    std::string::npos);
        }
        continue;
      }
      if (!c.found.empty()) {
        EXPECT_EQ(r.init, 0) << r.msg;
        const std::string found = replacedAll(
            replacedAll(replacedAll(replacedAll(c.found, "$K", folder), "$C", ckt), "$I",
                        dir.file("in")),
            "$H", dir.file("home"));
        const std::string why =
            c.read.empty() ? " includes what is not looked through for ngspice control commands, "
                             "which would see the deck and may write it to a file: "
                           : " holds ngspice control commands, which would see the deck and may "
                             "write it to a file: ";
        EXPECT_NE(r.msg.find("E[000]: SPICE: SPICE_PARM_VAL comes from the encrypted table " +
                             table + ", and the circuit " + ckt + why + found +
                             "; no deck is written"),
                  std::string::npos)
            << found << "\n" << r.msg;
        EXPECT_EQ(r.msg.find("Start simulating"), std::string::npos) << r.msg;
      } else {
        EXPECT_EQ(r.init, c.works ? 1 : 0) << r.msg;
        if (c.works) {
          EXPECT_EQ(r.wave, 1) << r.msg;
        }
        EXPECT_NE(r.msg.find("Start simulating"), std::string::npos) << r.msg;
      }
      EXPECT_EQ(r.console.find("mark-"), std::string::npos) << r.console;
      const std::vector<std::string> holding = filesHolding(dir.path, digits, {ckt, table});
      EXPECT_TRUE(holding.empty()) << holding.front();
      EXPECT_EQ(r.msg.find(digits), std::string::npos) << r.msg;
    }
  }
}

// A circuit's path reaches ngspice whole, in the deck's quoted include line: with blanks (its
// working folder, deck and output with them), a quote, a "~/" of a folder named "~" in the
// working directory (from an encrypted table: a path with '~' places no working folder, as the
// shell would read it); each beside a decoy of the name ngspice would read from an unquoted
// line (the path up to the blank, the home folder's file), whose subcircuit divides instead. The
// real ngspice gives the RC response of the closed form. A path that no include line can
// hold whole (ngspice ends it at a ';', "//" or a '$' after a blank or a comma, within quotes
// too; or it holds both quotes) is refused naming what, in AMI_Init too, and nothing runs.
TEST(TSpice, CircuitPathsReachNgspiceWhole) {
  ASSERT_TRUE(fs::exists(kNgspice));
  TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path);
  const char* const oldHome = getenv("HOME");
  const std::string home = oldHome ? oldHome : "";
  setenv("HOME", dir.file("home").c_str(), 1);
  const std::string decoy =
      ".subckt RCAMI inp inn outp outn R=1k C=1p\nR1 inp outp {R}\nR2 outp outn {R}\n"
      "Vtie inn outn 0\n.ends\n";
  for (const char* sub : {"dir", "with blank", "~", "home"}) fs::create_directories(dir.file(sub));
  const std::vector<double> x = nrzBlock(40, 8, 5);
  const std::vector<double> want = rcResponse(x, 1e-12);

  const struct {
    std::string path;   // relative to the working directory, the test's folder
    std::string decoy;  // where an unquoted include line would read
  } good[] = {
      {"dir/blank x.cir", "dir/blank"},
      {dir.file("with blank/it's  two.cir"), dir.file("with")},
      {"dir/a\"b.cir", "dir/a\"b.cir-"},  // no decoy: read whole or not at all
      {"dir/a$b,c=d(e)#.cir", "dir/a$b,c=d(e)#.cir-"},
  };
  for (const auto& g : good) {
    SCOPED_TRACE(g.path);
    writeText(g.path, kRcCircuit);
    writeText(g.decoy, decoy);
    // Set past the parameter string, which cannot quote a quote.
    Setting s("(SPICE_SUB_NAME RCAMI) (SPICE_EXE_FILE " + kNgspice +
              ") (SPICE_PARM_VAL \"R=1k, C=10f\")");
    std::unique_ptr<TSpice> stage = s.stage();
    ASSERT_TRUE(stage->setCfgVal("SPICE_CKT_FILE", g.path));
    stage->initialize(&s.tree);
    LogCapture log;
    EXPECT_TRUE(stage->setup()) << log.text.str();
    std::vector<double> y = x;
    ASSERT_TRUE(stage->calcTDResp(y.data(), static_cast<int>(y.size()), nullptr)) << log.text.str();
    double worst = 0.0;
    for (size_t i = 0; i < y.size(); ++i) worst = std::max(worst, std::fabs(y[i] - want[i]));
    EXPECT_LT(worst, 2e-3);
    EXPECT_EQ(fs::path(stage->getWorkFolder()).parent_path(),
              fs::canonical(fs::path(g.path).parent_path()));
  }

  const struct {
    std::string path;
    std::string decoy;
    std::string holds;
  } bad[] = {
      {"dir/q;b.cir", "dir/q", "a ';'"},
      {"dir//rc.cir", "", "\"//\""},
      {"dir/a $b.cir", "dir/a", "a '$' after a blank or a comma"},
      {"dir/a,$b.cir", "", "a '$' after a blank or a comma"},
      {"dir/a\"b'c.cir", "", "both a double and a single quote"},
  };
  const std::string ends = ", at which ngspice ends the deck's include line, within quotes too";
  for (const auto& b : bad) {
    SCOPED_TRACE(b.path);
    writeText(b.path, kRcCircuit);
    if (!b.decoy.empty()) writeText(b.decoy, decoy);
    const std::string line =
        "E[000]: SPICE: SPICE_CKT_FILE: the circuit's path " + b.path + " holds " + b.holds +
        (b.holds[0] == 'b' ? ", so that no quote of the deck's include line holds it" : ends) +
        "; no deck is written";
    Setting s("(SPICE_SUB_NAME RCAMI) (SPICE_EXE_FILE " + kNgspice + ")");
    std::unique_ptr<TSpice> stage = s.stage();
    ASSERT_TRUE(stage->setCfgVal("SPICE_CKT_FILE", b.path));
    stage->initialize(&s.tree);
    EXPECT_FALSE(stage->isSetup());
    LogCapture log;
    EXPECT_FALSE(stage->setup());
    std::vector<double> y = x;
    EXPECT_FALSE(stage->calcTDResp(y.data(), static_cast<int>(y.size()), nullptr));
    EXPECT_EQ(y, x);
    EXPECT_TRUE(log.has(line)) << log.text.str();
    EXPECT_FALSE(log.has("Start simulating")) << log.text.str();
    EXPECT_TRUE(stage->getWorkFolder().empty());
    if (b.path.find('"') != std::string::npos) continue;
    // Through the entry points: AMI_Init refuses it in msg.
    std::vector<double> column(40, 0.0);
    column[3] = 1e11;
    const InitCall r = initModel("(rx (MDL_SUB_MODS SPICE) " + spiceKeys(b.path, kNgspice) + ")",
                                 column, 1e-12, 8e-12);
    EXPECT_EQ(r.rc, 0);
    EXPECT_NE(r.msg.find(line), std::string::npos) << r.msg;
    EXPECT_EQ(r.msg.find("Start simulating"), std::string::npos) << r.msg;
    if (r.handle) AMI_Close(r.handle);
  }

  {
    SCOPED_TRACE("~/rc.cir");
    fs::create_directories(dir.file("run/~"));
    writeText(dir.file("run/~/rc.cir"), kRcCircuit);
    writeText(dir.file("home/rc.cir"), decoy);
    const std::string table = dir.file("vendor.ENS");
    writeText(table, TEncDecUtil::encryptStrToStr("SPICE_CKT_FILE\n~/rc.cir\n", kPhrase));
    std::vector<double> column(80, 0.0);
    for (int i = 6; i < 80; ++i) column[i] = 0.3 * std::exp(-(i - 6) / 10.0);
    const HostedRun r = hostRun("(rx (MDL_SUB_MODS SPICE) (SPICE_SUB_NAME RCAMI) (SPICE_EXE_FILE " +
                                    kNgspice + ") (SPICE_PARM_VAL \"R=1k, C=10f\") (MDL_IDX_FILE " +
                                    table + ") (MDL_IDX_VALU 0))",
                                dir.file("run"), column, x);
    EXPECT_EQ(r.init, 1) << r.msg;
    EXPECT_EQ(r.wave, 1) << r.msg;
    double worst = 0.0;
    for (size_t i = 0; i < x.size(); ++i) worst = std::max(worst, std::fabs(r.block[i] - want[i]));
    EXPECT_LT(worst, 2e-3);
  }
  if (oldHome) setenv("HOME", home.c_str(), 1);
  fs::current_path(before);
}

namespace {

// An instance in a child process that makes its folder and deck (with the keep switch, so that
// it clears no other folder) and then ends as told: 'e' leaves without destroying anything
// (_exit), 'k' is killed, 'w' writes its folder's path to report and waits for a byte on gate
// before it is destroyed as usual.
pid_t instanceInChild(Setting& s, char how, int report = -1, int gate = -1) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  setenv(kKeep, "", 1);
  std::unique_ptr<TSpice> stage = s.stage();
  const double block[3] = {0.1, 0.2, 0.3};
  std::string deck;
  if (!stage->genSpice(block, 3, deck)) _exit(3);
  if (how == 'k') raise(SIGKILL);
  if (how == 'w') {
    const std::string folder = stage->getWorkFolder() + "\n";
    if (write(report, folder.data(), folder.size()) != static_cast<ssize_t>(folder.size())) _exit(4);
    char go;
    if (read(gate, &go, 1) != 1) _exit(5);
    unsetenv(kKeep);
    stage.reset();
    _exit(0);
  }
  _exit(0);
}

int waitChild(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

// The folders of instances that died without removing theirs (a process that ended without
// destroying its model, one killed) go when the next instance makes its own in the same place.
// Those of live instances, in this process and in another, stay with their files; so do kept
// folders, links, names of another form, what else a dead folder holds and the dead folders of
// another user (where the test may change owners); a link in a dead folder is removed itself,
// never followed. With the keep switch set nothing is cleared.
TEST(TSpice, FoldersOfDeadInstancesAreRemoved) {
  TempDir dir;
  writeText(dir.file("rc.cir"), kRcCircuit);
  Setting s(spiceKeys(dir.file("rc.cir"), kNgspice));
  const std::string victim = dir.file("victim.txt");
  writeText(victim, "someone's own file\n");

  // Four dead instances, a live one in another process, a live one here.
  const std::vector<std::string> before = workFolders(dir.path);
  for (char how : {'e', 'e', 'e', 'k'}) {
    const int end = waitChild(instanceInChild(s, how));
    EXPECT_EQ(end, how == 'k' ? 128 + SIGKILL : 0);
  }
  std::vector<std::string> dead = workFolders(dir.path);
  ASSERT_EQ(dead.size(), 4u);
  for (const std::string& d : dead) ASSERT_TRUE(fs::exists(d + "/KRVAMISPC.sp")) << d;
  // A dead instance of another user.
  std::string others;
  if (geteuid() == 0) {
    EXPECT_EQ(waitChild(instanceInChild(s, 'e')), 0);
    for (const std::string& f : workFolders(dir.path))
      if (std::find(dead.begin(), dead.end(), f) == dead.end()) others = f;
    ASSERT_FALSE(others.empty());
    for (const std::string& p : {others, others + "/KRVAMISPC.sp"})
      ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0) << p;
  }
  fs::remove(dead[1] + "/KRVAMISPC.sp");
  fs::create_symlink(victim, dead[1] + "/KRVAMISPC.sp");  // a link in a dead folder
  writeText(dead[2] + "/notes.txt", "not the stage's\n");  // what the stage did not write
  int report[2], gate[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(gate), 0);
  const pid_t live = instanceInChild(s, 'w', report[1], gate[0]);
  char buf[4096];
  const ssize_t n = read(report[0], buf, sizeof buf);
  ASSERT_GT(n, 1);
  const std::string other(buf, static_cast<size_t>(n) - 1);
  std::unique_ptr<TSpice> here = s.stage();
  const double block[3] = {0.4, 0.5, 0.6};
  std::string hereDeck;
  {
    KeepFiles keep;  // it clears nothing yet
    ASSERT_TRUE(here->genSpice(block, 3, hereDeck));
  }
  const std::string hereText = readText(hereDeck), otherText = readText(other + "/KRVAMISPC.sp");

  // Planted: a link at a folder's name, a kept folder, names of another form.
  fs::create_directories(dir.file("outside"));
  writeText(dir.file("outside/KRVAMISPC.sp"), "outside\n");
  fs::create_directory_symlink(dir.file("outside"), dir.file("KRVAMISPC.Link00"));
  fs::create_directories(dir.file("KRVAMISPC.kept00"));
  writeText(dir.file("KRVAMISPC.kept00/KRVAMISPC.sp"), "kept\n");
  writeText(dir.file("KRVAMISPC.kept00/") + TSpice::KEPT_MARK, "");
  fs::create_directories(dir.file("KRVAMISPC.abc"));
  writeText(dir.file("KRVAMISPC.abc/KRVAMISPC.sp"), "short\n");
  writeText(dir.file("KRVAMISPC.File00"), "a file\n");
  std::vector<std::string> planted = {
      dir.file("outside/KRVAMISPC.sp"), dir.file("KRVAMISPC.kept00/KRVAMISPC.sp"),
      dir.file("KRVAMISPC.abc/KRVAMISPC.sp"), dir.file("KRVAMISPC.File00")};

  {
    KeepFiles keep;
    std::unique_ptr<TSpice> next = s.stage();
    std::string deck;
    ASSERT_TRUE(next->genSpice(block, 3, deck));
    for (const std::string& d : dead) EXPECT_TRUE(fs::exists(d + "/KRVAMISPC.sp")) << d;
    next.reset();
    // Kept with its mark; no later instance takes it.
    EXPECT_TRUE(fs::exists(fs::path(deck).parent_path() / TSpice::KEPT_MARK));
    planted.push_back(deck);
  }
  std::unique_ptr<TSpice> next = s.stage();
  std::string deck;
  ASSERT_TRUE(next->genSpice(block, 3, deck));

  EXPECT_FALSE(fs::exists(dead[0]));
  EXPECT_FALSE(fs::exists(dead[1]));
  EXPECT_EQ(readText(victim), "someone's own file\n");  // only the link went
  EXPECT_TRUE(fs::exists(dead[2] + "/notes.txt"));     // the folder stays for it
  EXPECT_FALSE(fs::exists(dead[2] + "/KRVAMISPC.sp"));
  EXPECT_FALSE(fs::exists(dead[3]));
  if (!others.empty()) {
    EXPECT_TRUE(fs::exists(others + "/KRVAMISPC.sp"));
  }
  EXPECT_EQ(readText(hereDeck), hereText);
  EXPECT_EQ(readText(other + "/KRVAMISPC.sp"), otherText);
  for (const std::string& p : planted) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(fs::is_symlink(dir.file("KRVAMISPC.Link00")));
  // The live instances go on working in their folders.
  std::vector<double> y = nrzBlock(4, 8, 2);
  EXPECT_TRUE(here->calcTDResp(y.data(), static_cast<int>(y.size()), nullptr));

  ASSERT_EQ(write(gate[1], "g", 1), 1);
  EXPECT_EQ(waitChild(live), 0);
  EXPECT_FALSE(fs::exists(other));
  here.reset();
  next.reset();
  fs::remove_all(dead[2]);
  if (!others.empty()) fs::remove_all(others);
  std::vector<std::string> kept = {dir.file("KRVAMISPC.kept00"), dir.file("KRVAMISPC.Link00"),
                                   fs::path(planted.back()).parent_path().string()};
  std::sort(kept.begin(), kept.end());
  std::vector<std::string> left = workFolders(dir.path);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, kept);
  for (int fd : {report[0], report[1], gate[0], gate[1]}) close(fd);
}

// Instances made and destroyed in eight threads at once, in a folder that dead instances'
// folders fill: each one's clearing runs while others make theirs, and never takes a live
// instance's folder (a folder is locked right after it is made, and one cleared in between is
// seen and replaced), so every deck is written and stays until its instance goes.
TEST(TSpice, ClearingNeverTakesALiveFolder) {
  TempDir dir;
  writeText(dir.file("rc.cir"), kRcCircuit);
  Setting s(spiceKeys(dir.file("rc.cir"), kNgspice));
  for (int k = 0; k < 24; ++k) ASSERT_EQ(waitChild(instanceInChild(s, 'e')), 0);
  ASSERT_EQ(workFolders(dir.path).size(), 24u);
  std::atomic<int> ready(0), failures(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      Setting mine(spiceKeys(dir.file("rc.cir"), kNgspice));
      ++ready;
      while (ready.load() < 8) std::this_thread::yield();
      for (int round = 0; round < 25; ++round) {
        std::unique_ptr<TSpice> stage = mine.stage();
        const double block[2] = {0.01 * t, 0.01 * round};
        std::string deck;
        if (!stage->genSpice(block, 2, deck) || !fs::exists(deck)) ++failures;
        std::this_thread::yield();
        // Its folder is still there, deck and all, for the next block.
        if (!stage->genSpice(block, 2, deck) || !fs::exists(deck)) ++failures;
      }
    });
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(workFolders(dir.path).empty());
}

// A deck with values of an encrypted table reaches the simulator whole on its standard input:
// the stand-in's arguments name the output alone, what it reads is the very deck the same
// values give as a file, no deck file is made, and the block comes back from the output as
// ever. The values come the way a preset table sets them (the string gives the circuit and
// the simulator, the table the rest, the stage built again on the string, then the table
// named as encrypted).
TEST(TSpice, SealedDeckReachesTheSimulatorWhole) {
  TempDir dir;
  writeText(dir.file("rc.cir"), kRcCircuit);
  std::vector<double> x = nrzBlock(4, 8, 6);
  std::string fileDeck, good;
  {
    Setting clear(spiceKeys(dir.file("rc.cir"), kNgspice, "RCAMI", "R=1k, C=10f"));
    std::unique_ptr<TSpice> stage = clear.stage();
    std::vector<double> y = x;
    ASSERT_TRUE(stage->calcTDResp(y.data(), static_cast<int>(y.size()), nullptr));
    good = dir.file("good.raw");
    fs::copy_file(stage->workPath(".raw"), good);
    std::string deck;
    ASSERT_TRUE(stage->genSpice(x.data(), static_cast<int>(x.size()), deck));
    fileDeck = readText(deck);
  }
  const std::string fake = dir.file("fakesim"), fed = dir.file("fed.sp");
  writeScript(fake, "printf '%s\\n' \"$@\" > '" + dir.file("args") + "'\ncat > '" + fed +
                        "'\ncp '" + good + "' \"$4\"\n");
  Setting s("(SPICE_CKT_FILE \"" + dir.file("rc.cir") + "\") (SPICE_EXE_FILE \"" + fake + "\")");
  std::unique_ptr<TSpice> stage = s.stage();
  ASSERT_TRUE(stage->setCfgVal("SPICE_SUB_NAME", "RCAMI"));
  ASSERT_TRUE(stage->setCfgVal("SPICE_PARM_VAL", "R=1k, C=10f"));
  stage->initialize(&s.tree);
  // Nothing is missing now, yet it is set up in AMI_Init, to look at the values again.
  EXPECT_FALSE(stage->isSetup());
  EXPECT_TRUE(stage->sealedKeys().empty());
  stage->setSecretSource("/vendor/table.ENS");
  EXPECT_EQ(stage->sealedKeys(), (std::vector<int>{TSpice::PARM_VAL, TSpice::SUB_NAME}));
  EXPECT_TRUE(stage->deckSealed());
  {
    LogCapture log;
    EXPECT_TRUE(stage->setup());
    EXPECT_TRUE(log.has("I[000]: SPICE: the deck KRVAMISPC.sp is not written: SPICE_PARM_VAL and "
                        "SPICE_SUB_NAME come from the encrypted table /vendor/table.ENS; the "
                        "simulator reads it from its standard input, and its own output is not "
                        "shown"))
        << log.text.str();
  }
  std::vector<double> y = x, z = x;
  std::string deck;
  ASSERT_TRUE(stage->genSpice(x.data(), static_cast<int>(x.size()), deck));
  EXPECT_EQ(deck, "");
  EXPECT_FALSE(fs::exists(stage->workPath(".sp")));
  ASSERT_TRUE(stage->calcTDResp(y.data(), static_cast<int>(y.size()), nullptr));
  EXPECT_EQ(readText(fed), fileDeck);
  EXPECT_EQ(readLines(dir.file("args")),
            (std::vector<std::string>{"-b", "-n", "-r", stage->workPath(".raw")}));
  Setting plain(spiceKeys(dir.file("rc.cir"), fake));
  ASSERT_TRUE(plain.stage()->calcTDResp(z.data(), static_cast<int>(z.size()), nullptr));
  EXPECT_EQ(y, z);
  EXPECT_FALSE(fs::exists(stage->workPath(".sp")));
}
