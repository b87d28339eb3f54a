// Special, damaged and missing files behind every key that names an input file, through the
// entry points as a channel simulator calls them. Each case runs in a child process of its own
// with a time limit, so that a FIFO that blocks, or a device read without end, fails the case
// instead of hanging or exhausting the test; its peak memory is taken as the child ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KRVAMIEntry.h"
#include "StageTestSupport.h"
#include "TCTLE.h"
#include "TEncDecUtil.h"
#include "TFFE.h"
#include "TFFEOpt.h"
#include "TProcess.h"
#include "TSpice.h"

namespace fs = std::filesystem;

namespace {

const std::string kData = STAGES_TEST_DATA;
const std::string kNgspice = "/usr/bin/ngspice";
const long kRows = 1024;
const int kSeconds = 20;

// AMI_Init of the parameter string on a column of kRows samples that holds one of 1e11 at
// index 3, with a sample interval of 1 ps and a bit time of 32 ps.
InitCall initColumn(const std::string& params, std::vector<double>& column) {
  column.assign(kRows, 0.0);
  column[3] = 1e11;
  return initModel(params, column, 1e-12, 32e-12);
}
// Far above what any case needs (a few tens of MB, more under the sanitizers), far below what
// reading a device or a runaway file would take.
const long kMaxRssKb = 768 * 1024;
// The most a preset table's reading may take, in times its text. The address sanitizer's
// shadow memory, red zones and quarantine of freed blocks come on top of the library's own.
// GCC says so with a macro, clang through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KRV_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KRV_TEST_ASAN)
const long kTableTimes = 8;
#else
const long kTableTimes = 4;
#endif

void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

std::string randomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(gen() & 0xff);
  return bytes;
}

// A file of the given size that takes no room: a bound must refuse it from its size alone.
void sparseFile(const std::string& path, uintmax_t size) {
  writeFile(path, "");
  fs::resize_file(path, size);
}

std::string num(double value) {
  std::ostringstream out;
  out.precision(12);
  out << value;
  return out.str();
}

// Every line of msg in the form "X[NNN]: text": a level letter and a catalogue number (the
// utilities' have four digits). The lines a wrapped library writes into its own msg are its
// own and are passed on as they are.
void expectLinesInForm(const std::string& msg, const std::vector<std::string>& foreign = {}) {
  std::istringstream in(msg);
  std::string line;
  while (std::getline(in, line)) {
    bool own = true;
    for (const std::string& f : foreign) own = own && line != f;
    if (!own) continue;
    size_t i = 2;
    while (i < line.size() && i < 6 && std::isdigit(static_cast<unsigned char>(line[i]))) ++i;
    const bool form = line.size() >= 7 && std::strchr("FEWICMD ", line[0]) && line[1] == '[' &&
                      i >= 5 && line.compare(i, 3, "]: ") == 0;
    EXPECT_TRUE(form) << "a line without its form: \"" << line << "\"";
  }
}

// What the child reports: AMI_Init's return and msg, and whether the impulse column came back
// as the replayed record.
struct Outcome {
  enum { DONE, BLOCKED, CRASHED, SKIPPED } how = CRASHED;
  long rc = -1;
  bool replayed = false;
  std::string msg;
  long maxRssKb = 0;
};

struct Case {
  const char* what;
  std::string params;     // "$D" stands for the test's folder
  long rc;
  std::vector<std::string> says;  // parts of msg, "$D" as above
  bool unprivileged = false;      // run as a user whom permission bits stop
  bool replays = false;           // the column must come back as the recorded one
};

class InputFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // The stage types register themselves from their own sources, which a prototype of each
    // links in.
    KRV::TCTLE ctle;
    KRV::TFFE ffe;
    KRV::TFFEOpt opt;
    KRV::TSpice spice;
    char templ[] = "/tmp/inputfiles-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    mDir = templ;
    // A user without privileges reads the folder for the cases that run as one.
    ASSERT_EQ(chmod(mDir.c_str(), 0755), 0);
    fs::create_directories(mDir + "/out");
    ASSERT_EQ(chmod((mDir + "/out").c_str(), 0777), 0);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(mDir, ignored);
  }
  std::string file(const std::string& name) const { return mDir + "/" + name; }

  // The special files of one name: a FIFO without a writer, links to /dev/zero and to
  // /dev/urandom, a folder, a file without read permission and one beyond the kind's bound.
  void specials(const std::string& stem, const std::string& ext, const std::string& content,
                uintmax_t tooLarge) {
    ASSERT_EQ(mkfifo(file(stem + "fifo" + ext).c_str(), 0644), 0);
    fs::create_symlink("/dev/zero", file(stem + "zero" + ext));
    fs::create_symlink("/dev/urandom", file(stem + "random" + ext));
    fs::create_directories(file(stem + "folder" + ext));
    writeFile(file(stem + "locked" + ext), content);
    ASSERT_EQ(chmod(file(stem + "locked" + ext).c_str(), 0), 0);
    if (tooLarge) sparseFile(file(stem + "huge" + ext), tooLarge);
  }

  Outcome run(const Case& c, const std::vector<double>& record, int seconds = kSeconds) {
    const std::string params = replacedAll(c.params, "$D", mDir);
    const std::string result = mDir + "/out/result";
    std::remove(result.c_str());
    const ChildEnd end = runChild(
        [&]() {
          if (c.unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 77;
          if (chdir(mDir.c_str()) != 0) return 70;
          setenv("KORVEL_DATA_PASSPHRASE", "Wx9-tbl+2", 1);
          std::vector<double> column;
          const InitCall call = initColumn(params, column);
          std::ofstream res(result, std::ios::binary);
          res << call.rc << '\n' << (column == record ? 1 : 0) << '\n' << call.msg;
          res.close();
          if (call.handle) AMI_Close(call.handle);
          return 0;
        },
        seconds);
    Outcome o;
    o.maxRssKb = end.maxRssKb;
    if (end.how == ChildEnd::BLOCKED) o.how = Outcome::BLOCKED;
    if (end.how != ChildEnd::EXITED) return o;
    if (end.code == 77) {
      o.how = Outcome::SKIPPED;
      return o;
    }
    if (end.code != 0) return o;
    std::istringstream in(readText(result));
    int replayed = 0;
    in >> o.rc >> replayed;
    in.get();
    o.replayed = replayed == 1;
    std::getline(in, o.msg, '\0');
    o.how = Outcome::DONE;
    return o;
  }

  void runAll(const std::vector<Case>& cases, const std::vector<double>& record = {}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      const Outcome o = run(c, record);
      if (o.how == Outcome::SKIPPED) {
        // Root whom no other user can be made: permission bits stop nothing then.
        std::printf("[ SKIPPED  ] %s: cannot run as a user without privileges\n", c.what);
        continue;
      }
      ASSERT_NE(o.how, Outcome::BLOCKED) << "blocked for " << kSeconds << " s";
      ASSERT_EQ(o.how, Outcome::DONE) << "the child crashed";
      EXPECT_LT(o.maxRssKb, kMaxRssKb);
      EXPECT_EQ(o.rc, c.rc) << o.msg;
      for (const std::string& part : c.says) {
        EXPECT_NE(o.msg.find(replacedAll(part, "$D", mDir)), std::string::npos)
            << "no \"" << part << "\" in\n" << o.msg;
      }
      if (c.rc == 0) {
        EXPECT_TRUE(o.msg.find("\nE[") != std::string::npos ||
                    o.msg.find("\nF[") != std::string::npos || o.msg.rfind("E[", 0) == 0 ||
                    o.msg.rfind("F[", 0) == 0)
            << "no error line in\n" << o.msg;
      }
      if (c.replays) {
        EXPECT_TRUE(o.replayed) << "the column is not the record's";
      }
      expectLinesInForm(o.msg);
    }
  }

  std::string mDir;
};

const char* const kNotRegular = "is not a regular file (a FIFO, a device or a socket); it is not read";
const char* const kLocked = "cannot be read (permission denied); it is not read";
const char* const kFolder = "is a folder, not a file; it is not read";

// A frequency table of the CTLE from 0 Hz: magnitude and phase in degrees of one pole at 10 GHz.
std::string ctleTable(int points) {
  std::ostringstream t;
  t << "freq,Mag1,Ph1\n";
  for (int i = 0; i < points; ++i) {
    const double f = 1e8 * i;
    const double x = f / 1e10;
    t << f << ',' << 1.0 / std::sqrt(1.0 + x * x) << ',' << -std::atan(x) * 180.0 / M_PI << '\n';
  }
  return t.str();
}

// A real simulator output: an RC step simulated by ngspice, in its binary raw format.
std::string ngspiceRaw(const std::string& dir) {
  writeFile(dir + "/step.sp",
            "step\nV1 in 0 PWL(0 0 1e-12 1)\nR1 in out 1k\nC1 out 0 10f\n"
            ".tran 1e-12 200e-12\n.end\n");
  const std::string raw = dir + "/step.raw";
  KRV::TProcess::runShell(kNgspice + " -b -n -r '" + raw + "' '" + dir + "/step.sp' > /dev/null 2>&1");
  return readText(raw);
}

}  // namespace

// CTLE_PARM_FILE: special files, a missing one, one beyond the bound, and damaged ones: a .tr0
// cut to its first third, a raw file with a NaN sample, a table with magnitudes of 1e308, an
// encrypted table of random bytes. A sound table for contrast.
TEST_F(InputFiles, CtleDataFiles) {
  ASSERT_TRUE(fs::exists(kNgspice));
  writeFile(file("good.csv"), ctleTable(64));
  specials("", ".csv", ctleTable(64), (uintmax_t(256) << 20) + 1);
  fs::create_symlink("/dev/urandom", file("urandom.raw"));
  fs::create_symlink("/proc/self/status", file("proc.csv"));
  writeFile(file("big.csv"), "freq,Mag1,Ph1\n1e9,1e308,0\n2e9,-1e308,10\n3e9,1,20\n");
  writeFile(file("rnd.ENS"), randomBytes(3000, 5));
  // The HSPICE stand-in writes a sound .tr0 of a deck's points; a third of it is kept.
  std::string deck = ".OPTION INTERP=1\nVINP INPP INPN PWL(\n";
  for (int i = 0; i < 400; ++i) deck += "+ " + num(i * 1e-12) + " " + num(0.5 + 0.001 * i) + "\n";
  writeFile(file("t.sp"), deck + "+ 4e-10 0.9)\n");
  ASSERT_EQ(KRV::TProcess::runShell(kData + "/fake_hspice -i '" + file("t.sp") + "' -o '" + file("t") + "'"), 0);
  const std::string tr0 = readText(file("t.tr0"));
  ASSERT_GT(tr0.size(), 3000u);
  writeFile(file("cut.tr0"), tr0.substr(0, tr0.size() / 3));
  // One sample of ngspice's output made NaN.
  std::string raw = ngspiceRaw(mDir);
  const size_t data = raw.find("Binary:\n");
  ASSERT_NE(data, std::string::npos);
  const size_t vars = raw.find("No. Variables:");
  ASSERT_NE(vars, std::string::npos);
  const size_t numVars = std::stoul(raw.substr(vars + 14));
  ASSERT_GE(numVars, 2u);
  const double nan = std::nan("");
  raw.replace(data + 8 + (5 * numVars + 1) * 8, 8, reinterpret_cast<const char*>(&nan), 8);
  writeFile(file("nan.raw"), raw);

  const std::string ctle =
      "(rx (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_INDX 1) (CTLE_PARM_FILE $D/";
  const std::string refused = "E[000]: CTLE CTLE: CTLE_PARM_FILE: the file $D/";
  runAll({
      {"a sound table", ctle + "good.csv))", 1, {"Status after CalTD: OK"}},
      {"a FIFO", ctle + "fifo.csv))", 0, {refused + "fifo.csv " + kNotRegular}},
      {"a link to /dev/zero", ctle + "zero.csv))", 0, {refused + "zero.csv " + kNotRegular}},
      {"a link to /dev/urandom", ctle + "urandom.raw))", 0, {refused + "urandom.raw " + kNotRegular}},
      {"a folder", ctle + "folder.csv))", 0, {"$D/folder.csv is a folder"}},
      {"no read permission", ctle + "locked.csv))", 0, {refused + "locked.csv " + kLocked}, true},
      {"missing", ctle + "missing.csv))", 0, {"E[022]: File $D/missing.csv does not exist"}},
      {"beyond the bound", ctle + "huge.csv))", 0,
       {refused + "huge.csv is larger than 268435456 bytes"}},
      {"a file of /proc (size 0, read without end)", ctle + "proc.csv))", 0,
       {"$D/proc.csv reads past the size it shows"}},
      {"the whole .tr0", ctle + "t.tr0))", 1, {"Status after CalTD: OK"}},
      {"a .tr0 cut to a third", ctle + "cut.tr0))", 0,
       {"HSPICE file $D/cut.tr0: ", "no waveform could be read from $D/cut.tr0"}},
      {"a raw file with a NaN", ctle + "nan.raw))", 0,
       {"the waveform in $D/nan.raw holds values that are not finite"}},
      {"magnitudes of 1e308", ctle + "big.csv))", 0, {"too large to transform without overflow"}},
      {"an encrypted table of random bytes", ctle + "rnd.ENS))", 0,
       {"the encrypted table $D/rnd.ENS cannot be decrypted"}},
  });
}

// AMI_FFEOPT_CHAN: the channel table of the FFE optimiser.
TEST_F(InputFiles, FfeOptimiserChannelTables) {
  std::string chan = "t,v\n";
  for (int i = 0; i < 200; ++i)
    chan += num(i * 1e-12) + "," + num(std::exp(-std::pow((i - 60) / 12.0, 2))) + "\n";
  writeFile(file("chan.csv"), chan);
  specials("", ".csv", chan, (uintmax_t(256) << 20) + 1);
  fs::create_symlink("/proc/self/status", file("proc.csv"));
  const std::string opt =
      "(rx (MDL_SUB_MODS FFEOPT) (AMI_FFEOPT_NPRE 1) (AMI_FFEOPT_NPOS 2) (AMI_FFEOPT_CHAN $D/";
  const std::string refused = "AMI_FFEOPT_CHAN: the file $D/";
  runAll({
      {"a sound table", opt + "chan.csv))", 1, {}},
      {"a FIFO", opt + "fifo.csv))", 0, {refused + "fifo.csv " + kNotRegular}},
      {"a link to /dev/zero", opt + "zero.csv))", 0, {refused + "zero.csv " + kNotRegular}},
      {"a link to /dev/urandom", opt + "random.csv))", 0, {refused + "random.csv " + kNotRegular}},
      {"a folder", opt + "folder.csv))", 0, {refused + "folder.csv " + kFolder}},
      {"no read permission", opt + "locked.csv))", 0, {refused + "locked.csv " + kLocked}, true},
      {"missing", opt + "missing.csv))", 0, {"E[022]: File $D/missing.csv does not exist"}},
      {"beyond the bound", opt + "huge.csv))", 0, {refused + "huge.csv is larger than"}},
      {"a file of /proc (size 0, read without end)", opt + "proc.csv))", 0,
       {"$D/proc.csv reads past the size it shows"}},
  });
}

// MDL_IDX_FILE: preset tables, plain and encrypted, special and damaged.
TEST_F(InputFiles, PresetTables) {
  writeFile(file("preset.csv"), "FFE_PARM_TAPS\n\"0 1 0\"\n");
  specials("", ".csv", "FFE_PARM_TAPS\n1\n", (uintmax_t(256) << 20) + 1);
  writeFile(file("rnd.csv"), randomBytes(3000, 7));
  writeFile(file("rnd.ENS"), randomBytes(3000, 8));
  writeFile(file("other.csv"), "CTLE_PARM_POLE,DFE_PARM_TAPS\n1,2\n");
  const std::string chain = "(rx (MDL_SUB_MODS FFE) (FFE_PARM_TAPS \"1\") (MDL_IDX_VALU 0) (MDL_IDX_FILE $D/";
  const std::string refused = "F[000]: MDL_IDX_FILE: the file $D/";
  runAll({
      {"a sound table", chain + "preset.csv))", 1, {"I[016]: FFE: set FFE_PARM_TAPS to "}},
      {"a FIFO", chain + "fifo.csv))", 0, {refused + "fifo.csv " + kNotRegular}},
      {"a link to /dev/zero", chain + "zero.csv))", 0, {refused + "zero.csv " + kNotRegular}},
      {"a link to /dev/urandom", chain + "random.csv))", 0, {refused + "random.csv " + kNotRegular}},
      {"a folder", chain + "folder.csv))", 0, {refused + "folder.csv " + kFolder}},
      {"no read permission", chain + "locked.csv))", 0, {refused + "locked.csv " + kLocked}, true},
      {"beyond the bound", chain + "huge.csv))", 0, {refused + "huge.csv is larger than"}},
      {"random bytes", chain + "rnd.csv))", 0,
       {"The preset table $D/rnd.csv names none of the chain's keys"}},
      {"another chain's table", chain + "other.csv))", 0,
       {"The preset table $D/other.csv names none of the chain's keys"}},
      {"encrypted random bytes", chain + "rnd.ENS))", 0,
       {"The preset table $D/rnd.ENS cannot be decrypted"}},
      // Its page map: 779 MB and 3 s of reading, up to the bound, before it was refused.
      {"a file of /proc (size 0, read without end)",
       replacedAll(chain, "$D/", "") + "/proc/self/pagemap))", 0,
       {"E[000]: The table /proc/self/pagemap reads past the size it shows",
        "F[000]: The preset table /proc/self/pagemap cannot be read; nothing is preset from it"}},
  });
}

// SPICE_CKT_FILE and SPICE_EXE_FILE, and the simulator's output made a link to /dev/zero.
TEST_F(InputFiles, SpiceFiles) {
  ASSERT_TRUE(fs::exists(kNgspice));
  writeFile(file("rc.cir"),
            ".subckt RCAMI inp inn outp outn\nR1 inp outp 1k\nC1 outp outn 10f\nVtie inn outn 0\n.ends\n");
  ASSERT_EQ(mkfifo(file("fifo.cir").c_str(), 0644), 0);
  fs::create_directories(file("sims"));
  // 4 GiB that take no room: ngspice grew past 1.3 GB and took from 19 s to minutes on it.
  sparseFile(file("huge.cir"), uintmax_t(4) << 30);
  writeFile(file("zerosim"), "#!/bin/sh\nln -s /dev/zero \"$4\"\n");
  // Sound circuits that include what ngspice would wait on for good, or read for minutes: the
  // include is read by the simulator, not by the stage, and is looked at in AMI_Init all the same.
  const std::string rc = readText(file("rc.cir"));
  ASSERT_EQ(mkfifo(file("fifo.inc").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", file("zero.inc"));
  fs::create_symlink("/proc/self/status", file("proc.inc"));
  writeFile(file("sound.inc"), "* nothing but a comment\n");
  for (const std::string inc : {"fifo", "zero", "proc", "huge", "sound"})
    writeFile(file("with_" + inc + ".cir"),
              rc + ".include " + (inc == "huge" ? "huge.cir" : inc + ".inc") + "\n");
  fs::permissions(file("zerosim"), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  const auto spice = [](const std::string& ckt, const std::string& exe) {
    return "(rx (MDL_SUB_MODS SPICE) (SPICE_SUB_NAME RCAMI) (SPICE_CKT_FILE $D/" + ckt +
           ") (SPICE_EXE_FILE " + exe + "))";
  };
  runAll({
      {"sound files", spice("rc.cir", kNgspice), 1, {"Status after ReadWvfm: OK"}},
      {"a FIFO as the circuit", spice("fifo.cir", kNgspice), 0,
       {"SPICE_CKT_FILE: the file $D/fifo.cir " + std::string(kNotRegular)}},
      {"a folder as the simulator", spice("rc.cir", "$D/sims"), 0,
       {"SPICE_EXE_FILE: the file $D/sims " + std::string(kFolder)}},
      {"a circuit of 4 GiB", spice("huge.cir", kNgspice), 0,
       {"E[000]: SPICE: SPICE_CKT_FILE: the file $D/huge.cir is larger than 268435456 bytes, "
        "more than a real file of its kind holds; it is not read; no deck is written"}},
      {"a file of /proc as the circuit", replacedAll(spice("", kNgspice), "$D/", "/proc/self/pagemap"), 0,
       {"E[000]: SPICE: SPICE_CKT_FILE: the file /proc/self/pagemap reads past the size it shows"}},
      {"output linked to /dev/zero", spice("rc.cir", "$D/zerosim"), 0,
       {"/KRVAMISPC.raw: is not a regular file (a FIFO, a device or a socket)"}},
      {"a circuit that includes a FIFO", spice("with_fifo.cir", kNgspice), 0,
       {"E[000]: SPICE: SPICE_CKT_FILE: the circuit $D/with_fifo.cir cannot be handed to the "
        "simulator: the file $D/fifo.inc is not a regular file (a FIFO, a device or a socket), "
        "so it cannot be looked through; no deck is written"}},
      {"a circuit that includes /dev/zero", spice("with_zero.cir", kNgspice), 0,
       {"the file $D/zero.inc is not a regular file"}},
      {"a circuit that includes a file of /proc", spice("with_proc.cir", kNgspice), 0,
       {"the file $D/proc.inc reads past the size it shows"}},
      {"a circuit that includes 4 GiB", spice("with_huge.cir", kNgspice), 0,
       {"the circuit $D/with_huge.cir cannot be handed to the simulator: the file $D/huge.cir "
        "takes the circuit past 268435456 bytes"}},
      {"a circuit with a sound include", spice("with_sound.cir", kNgspice), 1,
       {"Status after ReadWvfm: OK"}},
  });
}

// KORVEL_PROXY_CONFG: a configuration that cannot be used fails AMI_Init, naming what is wrong.
TEST_F(InputFiles, ProxyConfigurations) {
  const std::string good = std::string("# a configuration\nKRVPROXY_LOAD_LIBS = ") + FAKE_ALL + "\n";
  writeFile(file("good.cfg"), good);
  specials("", ".cfg", good, (uintmax_t(16) << 20) + 1);
  writeFile(file("empty.cfg"), "");
  writeFile(file("rnd.cfg"), randomBytes(3000, 9));
  writeFile(file("cut.cfg"), good.substr(0, good.size() - 8));
  fs::create_symlink("/proc/self/status", file("proc.cfg"));
  const std::string proxy = "(m (IBISAMI_PROXY_TYPE 1) (KORVEL_PROXY_CONFG $D/";
  const std::string refused = "E[000]: KORVEL_PROXY_CONFG: the file $D/";
  const std::string fails = "; the proxy cannot be set up, AMI_Init fails";
  runAll({
      {"a sound configuration", proxy + "good.cfg))", 1, {"I[005]: AMI-API function AMI_Init identified? Yes"}},
      {"a FIFO", proxy + "fifo.cfg))", 0, {refused + "fifo.cfg " + kNotRegular + fails}},
      {"a link to /dev/zero", proxy + "zero.cfg))", 0, {refused + "zero.cfg " + kNotRegular}},
      {"a link to /dev/urandom", proxy + "random.cfg))", 0, {refused + "random.cfg " + kNotRegular}},
      {"a folder", proxy + "folder.cfg))", 0, {refused + "folder.cfg " + kFolder}},
      {"no read permission", proxy + "locked.cfg))", 0, {refused + "locked.cfg " + kLocked}, true},
      {"missing", proxy + "missing.cfg))", 0, {refused + "missing.cfg does not exist"}},
      {"beyond the bound", proxy + "huge.cfg))", 0, {refused + "huge.cfg is larger than 16777216 bytes"}},
      {"empty", proxy + "empty.cfg))", 0, {refused + "empty.cfg holds none of the proxy's keys"}},
      // Its status shows a regular file of 0 bytes: only its opening tells.
      {"a file of /proc (size 0, read without end)", proxy + "proc.cfg))", 0,
       {refused + "proc.cfg reads past the size it shows (a /proc file, or one that grows while "
        "it is read); it is not read" + fails}},
      {"/proc/self/pagemap", "(m (IBISAMI_PROXY_TYPE 1) (KORVEL_PROXY_CONFG /proc/self/pagemap))", 0,
       {"E[000]: KORVEL_PROXY_CONFG: the file /proc/self/pagemap reads past the size it shows"}},
      {"random bytes", proxy + "rnd.cfg))", 0, {refused + "rnd.cfg holds none of the proxy's keys"}},
      {"cut inside the library's name", proxy + "cut.cfg))", 0,
       {"KRVPROXY_LOAD_LIBS: the library " + good.substr(good.find("= ") + 2, good.size() - good.find("= ") - 10) +
        " does not exist" + fails}},
  });
}

// KRVPROXY_LOAD_LIBS: a library that cannot be loaded, or has no AMI_Init, fails AMI_Init.
TEST_F(InputFiles, ProxyLibraries) {
  fs::copy_file(FAKE_ALL, file("fake.so"));
  specials("", ".so", readText(FAKE_ALL), 0);
  writeFile(file("text.so"), "not a library\n");
  fs::create_symlink("/proc/self/status", file("proc.so"));
  std::string libm;
  for (const char* p : {"/lib/x86_64-linux-gnu/libm.so.6", "/usr/lib/x86_64-linux-gnu/libm.so.6",
                        "/lib64/libm.so.6", "/usr/lib64/libm.so.6"})
    if (libm.empty() && fs::exists(p)) libm = p;
  const std::string lib = "(m (KRVPROXY_LOAD_LIBS ";
  const std::string refused = "E[000]: KRVPROXY_LOAD_LIBS: the library ";
  const std::string fails = "; the proxy cannot be set up, AMI_Init fails";
  std::vector<Case> cases = {
      {"a sound library", lib + "$D/fake.so))", 1, {"I[005]: AMI-API function AMI_Init identified? Yes"}},
      {"a text file", lib + "$D/text.so))", 0, {"E[004]: ", refused + "$D/text.so cannot be loaded" + fails}},
      {"a folder", lib + "$D/folder.so))", 0, {refused + "$D/folder.so is a folder, not a file" + fails}},
      {"missing", lib + "$D/missing.so))", 0,
       {"E[022]: File $D/missing.so does not exist", refused + "$D/missing.so does not exist" + fails}},
      {"a FIFO", lib + "$D/fifo.so))", 0, {refused + "$D/fifo.so is not a regular file"}},
      {"a link to /dev/zero", lib + "$D/zero.so))", 0, {refused + "$D/zero.so is not a regular file"}},
      {"no read permission", lib + "$D/locked.so))", 0,
       {refused + "$D/locked.so cannot be read (permission denied)" + fails}, true},
      {"a file of /proc", lib + "$D/proc.so))", 0,
       {refused + "$D/proc.so reads past the size it shows (a /proc file, or one that grows "
        "while it is read)" + fails}},
      {"no entry points", lib + FAKE_NONE + "))", 0,
       {refused + FAKE_NONE + " does not export AMI_Init" + fails}},
      {"a bare name not found", lib + "libm.so.6))", 0, {refused + "libm.so.6 does not exist"}},
  };
  if (!libm.empty())
    cases.push_back({"the maths library", lib + libm + "))", 0,
                     {refused + libm + " does not export AMI_Init" + fails}});
  // The same libraries behind a chain's PROXY stage, named by its configuration file.
  const size_t whole = cases.size();
  std::vector<std::string> stageNames;
  stageNames.reserve(whole);  // the cases point into it
  for (size_t i = 0; i < whole; ++i) {
    const std::string& params = cases[i].params;
    const std::string name = params.substr(lib.size(), params.size() - lib.size() - 2);
    const std::string cfg = "$D/stage" + std::to_string(i) + ".cfg";
    writeFile(replacedAll(cfg, "$D", mDir),
              "KRVPROXY_LOAD_LIBS = " + replacedAll(name, "$D", mDir) + "\n");
    Case stage = cases[i];
    stage.params = "(m (MDL_SUB_MODS PROXY) (KORVEL_PROXY_CONFG " + cfg + "))";
    stageNames.push_back(std::string(cases[i].what) + ", as a chain's stage");
    stage.what = stageNames.back().c_str();
    cases.push_back(stage);
  }
  runAll(cases);
}

// KRVPROXY_INIT_LOAD: a record read back into the impulse matrix comes whole or not at all; a
// library-less proxy that records and replays keeps working.
TEST_F(InputFiles, ProxyInitRecords) {
  std::vector<double> record(kRows);
  std::string block;
  for (long i = 0; i < kRows; ++i) {
    record[i] = 0.001 * static_cast<double>(i) - 0.3;
    std::ostringstream v;
    v.precision(17);
    v << record[i] << '\n';
    block += v.str();
  }
  const std::string tail = "# number_of_rows\n1024\n# aggressors\n0\n# sample_interval\n1e-12\n"
                           "# bit_time\n3.2e-11\n# AMI_parameters_in\n(m)\n# AMI_parameters_out\n"
                           "(m)\n# msg\nrecorded\n";
  writeFile(file("full_0.txt"), "# impulse_matrix\n" + block + tail);
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += block.substr(0, block.find('\n') + 1);
  writeFile(file("cut_0.txt"), "# impulse_matrix\n" + ten + tail);
  writeFile(file("empty_0.txt"), "");
  specials("", "_0.txt", block, 0);
  fs::create_symlink("/proc/self/status", file("proc_0.txt"));
  const std::string load = "(m (IBISAMI_PROXY_TYPE 1) (KRVPROXY_INIT_LOAD $D/";
  const std::string refused = "E[000]: KRVPROXY_INIT_LOAD: the file $D/";
  runAll(
      {
          {"a whole record", load + "full.txt))", 1, {"I[012]: Loading data from $D/full_0.txt"}, false, true},
          {"a FIFO", load + "fifo.txt))", 0, {refused + "fifo_0.txt " + kNotRegular}},
          {"a link to /dev/zero", load + "zero.txt))", 0, {refused + "zero_0.txt " + kNotRegular}},
          {"a link to /dev/urandom", load + "random.txt))", 0, {refused + "random_0.txt " + kNotRegular}},
          {"a folder", load + "folder.txt))", 0, {refused + "folder_0.txt " + kFolder}},
          {"no read permission", load + "locked.txt))", 0, {refused + "locked_0.txt " + kLocked}, true},
          {"a file of /proc", load + "proc.txt))", 0,
           {refused + "proc_0.txt reads past the size it shows"}},
          {"cut to 10 of 1024 values", load + "cut.txt))", 0,
           {"Record $D/cut_0.txt holds 10 of the impulse matrix's 1024 values; nothing is read back"}},
          {"empty", load + "empty.txt))", 0, {"Record $D/empty_0.txt is empty"}},
          // No library: the save record stands in for a load file that is not there.
          {"record and replay without a library",
           "(m (IBISAMI_PROXY_TYPE 1) (KRVPROXY_INIT_SAVE $D/out/save.txt) (KRVPROXY_INIT_LOAD "
           "$D/out/none.txt))",
           1,
           {"I[013]: Re-using data from $D/out/save_0.txt"}},
      },
      record);
}

// An encrypted table whose name a thread of the child exchanges without pause with a FIFO, or
// with a link to /dev/zero, while AMI_Init runs again and again: the preset table and the
// CTLE's table alike. The name is looked at before the table is opened, and may hold the other
// file by then. Every AMI_Init ends within seconds, under the memory bound, and either reads
// the table or refuses what it found, naming the file; none blocks or reads without end.
TEST_F(InputFiles, EncryptedTablesSwappedForSpecialFilesWhileRead) {
  const char* const phrase = "Wx9-tbl+2";
  struct Reader {
    const char* what;
    std::string params;  // "$T" the table's path
    std::string table;
    std::string looked;  // the refusal of what the look found
    std::string opened;  // the refusal of what the opening found
  };
  const std::vector<Reader> readers = {
      {"the preset table",
       "(rx (MDL_SUB_MODS FFE) (FFE_PARM_TAPS \"1\") (MDL_IDX_VALU 0) (MDL_IDX_FILE $T))",
       "FFE_PARM_TAPS\n\"0 1 0\"\n", "F[000]: MDL_IDX_FILE: the file $T ",
       "F[000]: The preset table $T cannot be decrypted: The file $T "},
      {"the CTLE's table",
       "(rx (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_INDX 1) "
       "(CTLE_PARM_FILE $T))",
       ctleTable(64), "E[000]: CTLE CTLE: CTLE_PARM_FILE: the file $T ",
       "E[000]: CTLE CTLE: the encrypted table $T cannot be decrypted: The file $T "},
  };
  const struct {
    const char* what;
    std::function<bool(const std::string&)> make;
  } swaps[] = {
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; }},
      {"a link to /dev/zero", [](const std::string& p) { return symlink("/dev/zero", p.c_str()) == 0; }},
  };
  const int kRuns = 4000;
  const long kLongestMs = 5000;
  int n = 0;
  for (const Reader& r : readers) {
    for (const auto& swap : swaps) {
      SCOPED_TRACE(std::string(r.what) + " and " + swap.what);
      const std::string table = file("t" + std::to_string(n) + ".ENS");
      const std::string other = file("s" + std::to_string(n++));
      writeFile(table, KRV::TEncDecUtil::encryptStrToStr(r.table, phrase));
      ASSERT_TRUE(swap.make(other));
      const std::string params = replacedAll(r.params, "$T", table);
      const std::string looked = replacedAll(r.looked, "$T", table);
      const std::string opened = replacedAll(r.opened, "$T", table);
      const std::string result = mDir + "/out/result";
      std::remove(result.c_str());
      const ChildEnd end = runChild(
          [&]() {
            if (chdir(mDir.c_str()) != 0) return 70;
            setenv("KORVEL_DATA_PASSPHRASE", phrase, 1);
            if (renameat2(AT_FDCWD, table.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0 ||
                renameat2(AT_FDCWD, table.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0)
              return 77;  // the file system cannot exchange two names
            std::atomic<bool> stop(false);
            // Paced from none to 120 us between exchanges: unpaced, on two cores, the swapper
            // left no reader a name that held one file from its look to its opening.
            std::thread swapper([&]() {
              for (unsigned k = 0; !stop; ++k) {
                renameat2(AT_FDCWD, table.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
                std::this_thread::sleep_for(std::chrono::microseconds(k % 7 * 20));
              }
            });
            int read = 0, refusedLooked = 0, refusedOpened = 0, otherwise = 0;
            long longest = 0;
            std::string odd;
            const auto begin = std::chrono::steady_clock::now();
            for (int run = 0; run < kRuns; ++run) {
              std::vector<double> column;
              const auto t0 = std::chrono::steady_clock::now();
              const InitCall call = initColumn(params, column);
              const long ms = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                    std::chrono::steady_clock::now() - t0)
                                                    .count());
              longest = std::max(longest, ms);
              const std::string& m = call.msg;
              const long rc = call.rc;
              if (rc == 1 && m.find("E[") == std::string::npos && m.find("F[") == std::string::npos)
                ++read;
              else if (rc == 0 && m.find(looked) != std::string::npos)
                ++refusedLooked;
              else if (rc == 0 && m.find(opened) != std::string::npos)
                ++refusedOpened;
              else if (++otherwise == 1)
                odd = m;
              if (call.handle) AMI_Close(call.handle);
              // Enough of each kind, or long enough.
              if ((read > 20 && refusedLooked > 20 && refusedOpened > 5) ||
                  std::chrono::steady_clock::now() - begin > std::chrono::seconds(8))
                break;
            }
            stop = true;
            swapper.join();
            std::ofstream res(result, std::ios::binary);
            res << read << ' ' << refusedLooked << ' ' << refusedOpened << ' ' << otherwise << ' '
                << longest << '\n' << odd;
            return 0;
          },
          kSeconds);
      ASSERT_NE(end.how, ChildEnd::BLOCKED) << "blocked for " << kSeconds << " s";
      ASSERT_EQ(end.how, ChildEnd::EXITED) << "the child crashed";
      if (end.code == 77) {
        std::printf("[ SKIPPED  ] the file system cannot exchange two names\n");
        continue;
      }
      ASSERT_EQ(end.code, 0);
      EXPECT_LT(end.maxRssKb, kMaxRssKb);
      std::istringstream in(readText(result));
      int read = -1, refusedLooked = -1, refusedOpened = -1, otherwise = -1;
      long longest = -1;
      in >> read >> refusedLooked >> refusedOpened >> otherwise >> longest;
      std::string odd;
      std::getline(in, odd, '\0');
      std::printf("[          ] %s, %s: %d read, %d refused as looked at, %d as opened; longest "
                  "AMI_Init %ld ms\n",
                  r.what, swap.what, read, refusedLooked, refusedOpened, longest);
      EXPECT_EQ(otherwise, 0) << "an AMI_Init neither read the table nor refused it:" << odd;
      EXPECT_LT(longest, kLongestMs);
      EXPECT_GT(read, 0);
      EXPECT_GT(refusedLooked + refusedOpened, 0);
    }
  }
}

// A large preset table, in the clear and encrypted, by row number and by criteria (every row
// searched): its peak memory, above that of a run with a small table, stays within a few times
// the table's text (a table held as a string a cell took fifty times it); the times are the
// same at any size. Each run is bounded only against a hang: under the sanitizers, on 8 cores
// loaded twice over, a run takes 1 to 3 s (one of twice the rows, encrypted, once took more than
// the 20 s of the other cases on a busy machine).
TEST_F(InputFiles, LargePresetTablesInAFewTimesTheirSize) {
  const char* const phrase = "Wx9-tbl+2";
  const int kRowCount = 300000;  // 10.5 MB of text
  const int kHang = 150;
  // One-digit cells, which cost the most per byte as strings.
  const auto tableOf = [](int rows) {
    std::string t = "FFE_PARM_TAPS,ROWKEY";
    for (int c = 1; c <= 14; ++c) t += ",C" + std::to_string(c);
    t += "\n";
    std::string tail;
    for (int c = 1; c <= 14; ++c) tail += "," + std::to_string(c % 10);
    tail += "\n";
    for (int r = 0; r < rows; ++r)
      t += std::string(r + 1 == rows ? "0.75" : "1") + "," + std::to_string(r) + tail;
    return t;
  };
  const std::string big = tableOf(kRowCount), small = tableOf(10);
  writeFile(file("big.csv"), big);
  writeFile(file("small.csv"), small);
  writeFile(file("big.ENS"), KRV::TEncDecUtil::encryptStrToStr(big, phrase));
  writeFile(file("small.ENS"), KRV::TEncDecUtil::encryptStrToStr(small, phrase));
  const std::string last = std::to_string(kRowCount - 1);
  const auto chain = [](const std::string& table, const std::string& row) {
    return "(rx (MDL_SUB_MODS FFE) (MDL_IDX_FILE $D/" + table + ") (MDL_IDX_VALU " + row + ")" +
           (row == "-1" ? " (ROWKEY $K)" : "") + ")";
  };
  const struct {
    const char* what;
    std::string table;
    std::string row;
    std::string says;
  } cases[] = {
      {"in the clear, the last row", "csv", last, "I[016]: FFE: set FFE_PARM_TAPS to 0.75"},
      {"in the clear, by criteria", "csv", "-1", "I[016]: FFE: set FFE_PARM_TAPS to 0.75"},
      {"encrypted, the last row", "ENS", last, "I[016]: FFE: set FFE_PARM_TAPS to (hidden)"},
      {"encrypted, by criteria", "ENS", "-1", "I[016]: FFE: set FFE_PARM_TAPS to (hidden)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string smallRow = c.row == "-1" ? "-1" : "9";
    const Outcome base =
        run({c.what, replacedAll(chain("small." + c.table, smallRow), "$K", "9"), 1, {}}, {}, kHang);
    const auto t0 = std::chrono::steady_clock::now();
    const Outcome o =
        run({c.what, replacedAll(chain("big." + c.table, c.row), "$K", last), 1, {}}, {}, kHang);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(base.how, Outcome::DONE);
    ASSERT_EQ(o.how, Outcome::DONE) << "blocked or crashed";
    EXPECT_EQ(o.rc, 1) << o.msg;
    EXPECT_NE(o.msg.find(c.says), std::string::npos) << o.msg;
    const long extraKb = o.maxRssKb - base.maxRssKb;
    const long textKb = static_cast<long>(big.size() / 1024);
    std::printf("[          ] %s: %ld kB more than with a small table, for %ld kB of text (%.1f "
                "times), in %.1f s\n",
                c.what, extraKb, textKb, static_cast<double>(extraKb) / textKb, seconds);
    EXPECT_LT(extraKb, kTableTimes * textKb);
  }
}
