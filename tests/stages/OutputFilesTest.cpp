// What stands at the name of every file the parameters ask for (the filter stage's report and
// response, the optimiser's result, the CTLE's check files, the DFE's dumps, the proxy's log
// file and generated configuration, the call records), through the entry points as a channel
// simulator calls them: a planted link is never written through, a FIFO never blocks, a
// device, a folder or a place without write permission gets a line naming the key or the file
// and the reason. Each case runs in a child process of its own with a time limit. And the files
// that would show the values of an encrypted preset table are not written.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "KRVAMIEntry.h"
#include "StageTestSupport.h"
#include "TCTLE.h"
#include "TDFE.h"
#include "TDSP.h"
#include "TEncDecUtil.h"
#include "TFFE.h"
#include "TFFEOpt.h"

namespace fs = std::filesystem;

namespace {

const int kSeconds = 20;
const long kRows = 1024;
const long kWave = 2048;
const char* const kPhrase = "Wx9-tbl+2";
const char* const kVictim = "someone's own file\n";

const char* const kLink = "Is a symbolic link, which is not followed";
const char* const kSpecial = "Not a regular file (a FIFO, a device or a socket)";
const char* const kFolder = "Is a directory";
const char* const kDenied = "Permission denied";
const char* const kShared = "Has other hard links, through which it is not emptied";

fs::file_type typeAt(const std::string& path) {
  std::error_code ignored;
  return fs::symlink_status(path, ignored).type();
}

// What the child reports: the two calls' results, msg of AMI_Init and what went to the console.
struct Outcome {
  enum { DONE, BLOCKED, CRASHED, SKIPPED } how = CRASHED;
  long init = -1;
  long wave = -1;
  std::string text;
};

// An output key: the parameter string ("$P" the place's folder, "$D" the test's), the file it
// writes in the place, the return of AMI_Init when that file cannot be written, and the line
// that says so ("$F" the file's path, "$R" the reason).
struct Output {
  const char* key;
  std::string params;
  std::string file;
  long refusedInit;
  std::string says;
  bool inPlace = false;  // written where it stands (the log): a link is refused, not replaced
  long refusedWave = 1;  // the return of AMI_GetWave when the file cannot be written
  // The line when the place's folder cannot be written, when it is another ("$P" the place):
  // a companion's record fails first and says so.
  std::string unwritable = std::string();
};

// What stands at the file's name.
struct Standing {
  const char* what;
  std::function<bool(const std::string& path)> make;  // false: the test cannot make one here
  const char* reason;                                 // "" for a name that is written
  fs::file_type after;  // what stands there afterwards when the file is written whole
  bool unprivileged = false;
  bool replaced = false;  // a file written whole takes the name; one written in place refuses
};

class OutputFiles : public ::testing::Test {
protected:
  void SetUp() override {
    // The stage types register themselves from their own sources, which a prototype of each
    // links in.
    KRV::TCTLE ctle;
    KRV::TDFE dfe;
    KRV::TDSP dsp;
    KRV::TFFE ffe;
    KRV::TFFEOpt opt;
    char templ[] = "/tmp/outputfiles-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    mDir = templ;
    ASSERT_EQ(chmod(mDir.c_str(), 0755), 0);  // an unprivileged child reads its inputs
    mWork = mDir + "/.child";
    fs::create_directories(mWork);
    ASSERT_EQ(chmod(mWork.c_str(), 0777), 0);
    std::string chan = "t,v\n";
    for (int i = 0; i < 200; ++i) {
      std::ostringstream row;
      row.precision(12);
      row << i * 1e-12 << ',' << std::exp(-std::pow((i - 60) / 12.0, 2)) << '\n';
      chan += row.str();
    }
    writeText(mDir + "/chan.csv", chan);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(mDir, ignored);
  }

  // prepare runs first in the child: 0 to go on, 77 when the case cannot be made here.
  Outcome run(const std::string& params, const std::string& cwd, bool unprivileged,
              const std::function<int()>& prepare = nullptr) {
    const std::string result = mWork + "/result", console = mWork + "/console";
    std::remove(result.c_str());
    std::remove(console.c_str());
    const ChildEnd end = runChild(
        [&]() {
          if (prepare) {
            const int made = prepare();
            if (made != 0) return made;
          }
          if (unprivileged && geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0))
            return 77;
          if (chdir(cwd.c_str()) != 0) return 70;
          setenv(KRV::TEncDecUtil::sPassPhraseVar, kPhrase, 1);
          std::vector<char> text(params.begin(), params.end());
          text.push_back('\0');
          std::vector<double> column(kRows, 0.0);
          column[3] = 1e11;
          char* paramsOut = nullptr;
          char* msg = nullptr;
          void* handle = nullptr;
          const long init = AMI_Init(column.data(), kRows, 0, 1e-12, 32e-12, text.data(),
                                     &paramsOut, &handle, &msg);
          long wave = -1;
          if (init == 1 && handle) {
            // A bit pattern of 32 samples a bit.
            std::vector<double> samples(kWave);
            for (long i = 0; i < kWave; ++i) samples[i] = ((i / 32) * 7 % 5) < 2 ? 0.5 : -0.5;
            std::vector<double> clocks(kWave / 32 + 8, 0.0);
            wave = AMI_GetWave(samples.data(), kWave, clocks.data(), &paramsOut, handle);
          }
          std::ofstream res(result, std::ios::binary);
          res << init << '\n' << wave << '\n' << (msg ? msg : "");
          res.close();
          if (handle) AMI_Close(handle);
          return 0;
        },
        kSeconds, console);
    Outcome o;
    if (end.how == ChildEnd::BLOCKED) o.how = Outcome::BLOCKED;
    if (end.how != ChildEnd::EXITED) return o;
    if (end.code == 77) o.how = Outcome::SKIPPED;
    if (end.code != 0) return o;
    std::istringstream in(readText(result));
    in >> o.init >> o.wave;
    in.get();
    std::getline(in, o.text, '\0');
    o.text += "\n" + readText(console);
    o.how = Outcome::DONE;
    return o;
  }

  std::string mDir;
  std::string mWork;
};

}  // namespace

// The proxy's log file on a full disk: it opens, and its first line fails. That line and the
// rest reach msg and the console, a warning in msg names the file and the reason, and AMI_Init
// and AMI_GetWave return 1 as for any log that cannot be written. The disk is a tmpfs of one
// page, filled, in a mount namespace of the child's own (root only).
TEST_F(OutputFiles, LogOnAFullDiskSaysSo) {
  const std::string disk = mDir + "/disk";
  fs::create_directories(disk);
  const std::string log = disk + "/proxy.log";
  const Outcome o = run("(m (IBISAMI_PROXY_TYPE 1) (KRVPROXY_FILE_LOGS " + log + "))", mWork,
                        false, [&]() {
                          if (unshare(CLONE_NEWNS) != 0 ||
                              mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                              mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=4k") != 0)
                            return 77;
                          std::ofstream fill(disk + "/filler", std::ios::binary);
                          const std::string page(4096, 'x');
                          for (int i = 0; i < 4 && fill; ++i) fill << page << std::flush;
                          return 0;
                        });
  if (o.how == Outcome::SKIPPED) GTEST_SKIP() << "no tmpfs can be mounted here (not root)";
  ASSERT_EQ(o.how, Outcome::DONE);
  EXPECT_EQ(o.init, 1) << o.text;
  EXPECT_EQ(o.wave, 1) << o.text;
  // The first line after the log was opened found the disk full; it is not lost.
  EXPECT_EQ(o.text.find("W[019]: No functions call are specified for AMI_Init and AMI_GetWave\n"
                        "W[000]: The log file " + log +
                        " cannot be written (No space left on device); no log file is kept from "
                        "here on\n"),
            0u)
      << o.text;
  EXPECT_EQ(o.text.find("E["), std::string::npos) << o.text;
}

// Every output key against everything that may stand at its file's name.
TEST_F(OutputFiles, NothingAtAnOutputNameIsWrittenThroughOrBlocks) {
  const std::string dsp = "(rx (MDL_SUB_MODS DSP) (AMI_DSP_FC 1e10) (AMI_DSP_Q 0.7) (AMI_DSP_FILE $P/dsp.txt))";
  const std::vector<Output> outputs = {
      {"AMI_DSP_FILE (the report)", dsp, "dsp.txt", 1,
       "W[000]: DSP: the filter report $F could not be written (AMI_DSP_FILE): $R"},
      {"AMI_DSP_FILE (the response)", dsp, "dsp.raw", 1,
       "W[000]: DSP: the filter response $F could not be written (AMI_DSP_FILE): $R"},
      {"AMI_FFEOPT_FILE",
       "(rx (MDL_SUB_MODS FFEOPT) (AMI_FFEOPT_NPRE 1) (AMI_FFEOPT_NPOS 2) "
       "(AMI_FFEOPT_CHAN $D/chan.csv) (AMI_FFEOPT_FILE $P/opt.txt))",
       "opt.txt", 1, "W[000]: FFEOPT: the result file $F cannot be written (AMI_FFEOPT_FILE): $R"},
      {"CTLE_OUPT_FILE",
       "(rx (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_POLE \"4 10 25\") "
       "(CTLE_PARM_ZERO \"1.5 20\") (CTLE_PARM_OFST 0) (CTLE_OUPT_FILE $P/ctle.csv))",
       "ctle_FD.csv", 1, "W[000]: CTLE CTLE: the check file $F of CTLE_OUPT_FILE cannot be written: $R"},
      {"DFE_PARM_OUPT",
       "(rx (MDL_SUB_MODS DFE) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.2) "
       "(DFE_PARM_TAPS 0.1) (DFE_PARM_OUPT $P/dfe) (CDR_PARM_DELTA 0.05) (CDR_PARM_ALPHA 0.02) "
       "(CDR_PARM_LOCK 16) (CDR_PARM_LOCTOL 0.6) (CDR_PARM_LOCLEN 8))",
       "DFE_Adpt000.raw", 1,
       "W[000]: DFE: the adaptation dump $F cannot be written (DFE_PARM_OUPT): $R"},
      {"KRVPROXY_FILE_LOGS", "(m (IBISAMI_PROXY_TYPE 1) (KRVPROXY_FILE_LOGS $P/proxy.log))",
       "proxy.log", 1,
       "E[000]: Log file $F cannot be written (KRVPROXY_FILE_LOGS): $R; no log file is kept", true},
      // Named after the model in the working folder, which is the place.
      {"KRVPROXY_GEN_CONFG", "(gen (IBISAMI_PROXY_TYPE 1) (KRVPROXY_GEN_CONFG 1))", "gen.cfg", 1,
       "E[000]: Configuration file gen.cfg cannot be written (KRVPROXY_GEN_CONFG): $R"},
      {"MDL_INP_SAVE", "(rec (MDL_SUB_MODS FFE) (FFE_PARM_TAPS \"1\") (MDL_INP_SAVE $P))",
       "rec_Init_Inp.txt", 0, "E[000]: The call record $F cannot be written: $R"},
      {"KRVPROXY_INIT_SAVE", "(m (IBISAMI_PROXY_TYPE 1) (KRVPROXY_INIT_SAVE $P/save.txt))",
       "save_0.txt", 0, "E[000]: The call record $F cannot be written: $R"},
      // The records' SPICE raw companions fail the call as their records do.
      {"MDL_INP_SAVE (the Init companion)",
       "(rec (MDL_SUB_MODS FFE) (FFE_PARM_TAPS \"1\") (MDL_INP_SAVE $P))", "rec_Init_Out.raw", 0,
       "E[000]: The companion $F of the call record $P/rec_Init_Out.txt cannot be written: $R",
       false, 1, "E[000]: The call record $P/rec_Init_Out.txt cannot be written: $R"},
      {"MDL_INP_SAVE (a GetWave companion)",
       "(rec (MDL_SUB_MODS FFE) (FFE_PARM_TAPS \"1\") (MDL_INP_SAVE $P))", "rec_GetWave_Inp0.raw", 1,
       "E[000]: The companion $F of the call record $P/rec_GetWave_Inp0.txt cannot be written: $R",
       false, 0, "E[000]: The call record $P/rec_Init_Inp.txt cannot be written: $R"},
      {"KRVPROXY_INIT_SAVE (the companion)",
       "(m (IBISAMI_PROXY_TYPE 1) (KRVPROXY_INIT_SAVE $P/save.txt))", "save_0.raw", 0,
       "E[000]: The companion $F of the call record $P/save_0.txt cannot be written: $R", false, 1,
       "E[000]: The call record $P/save_0.txt cannot be written: $R"},
  };
  const std::string victim = mDir + "/victim";
  writeText(victim, kVictim);
  ASSERT_EQ(chmod(victim.c_str(), 0600), 0);
  const std::string fifo = mDir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  const std::vector<Standing> standings = {
      {"nothing", [](const std::string&) { return true; }, "", fs::file_type::regular},
      {"a link to a file",
       [&](const std::string& p) { return symlink(victim.c_str(), p.c_str()) == 0; }, kLink,
       fs::file_type::regular, false, true},
      {"a hard link to a file",
       [&](const std::string& p) { return link(victim.c_str(), p.c_str()) == 0; }, kShared,
       fs::file_type::regular, false, true},
      {"a link to a FIFO", [&](const std::string& p) { return symlink(fifo.c_str(), p.c_str()) == 0; },
       kLink, fs::file_type::regular, false, true},
      {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0666) == 0; }, kSpecial,
       fs::file_type::fifo},
      // As /dev/null is; only where the test may make device nodes.
      {"a device",
       [](const std::string& p) { return mknod(p.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0; },
       kSpecial, fs::file_type::character},
      {"a folder", [](const std::string& p) { return mkdir(p.c_str(), 0755) == 0; }, kFolder,
       fs::file_type::directory},
      {"a folder without write permission", [](const std::string&) { return true; }, kDenied,
       fs::file_type::not_found, true},
  };

  int n = 0;
  for (const Output& out : outputs) {
    for (const Standing& at : standings) {
      SCOPED_TRACE(std::string(out.key) + ", " + at.what);
      const std::string place = mDir + "/place" + std::to_string(n++);
      fs::create_directories(place);
      const std::string file = place + "/" + out.file;
      if (!at.make(file)) {
        std::printf("[ SKIPPED  ] %s: the test cannot make one here\n", at.what);
        continue;
      }
      if (at.unprivileged) {
        ASSERT_EQ(chmod(place.c_str(), 0555), 0);
      }
      const fs::file_type before = typeAt(file);
      const std::string params = replacedAll(replacedAll(out.params, "$P", place), "$D", mDir);
      const Outcome o = run(params, place, at.unprivileged);
      chmod(place.c_str(), 0755);
      if (o.how == Outcome::SKIPPED) {
        std::printf("[ SKIPPED  ] %s: cannot run as a user without privileges\n", at.what);
        continue;
      }
      ASSERT_NE(o.how, Outcome::BLOCKED) << "blocked for " << kSeconds << " s";
      ASSERT_EQ(o.how, Outcome::DONE) << "the child crashed";

      // A link, symbolic or hard, is replaced by the file written whole; only the log file,
      // written in place, refuses it.
      const bool links = before == fs::file_type::symlink;
      const std::string reason = at.replaced && !out.inPlace ? "" : at.reason;
      const std::string& line = at.unprivileged && !out.unwritable.empty() ? out.unwritable : out.says;
      const std::string says =
          replacedAll(replacedAll(replacedAll(line, "$F", file), "$R", reason), "$P", place);
      if (reason.empty()) {
        EXPECT_EQ(o.init, 1) << o.text;
        EXPECT_EQ(typeAt(file), fs::file_type::regular);
        EXPECT_EQ(o.text.find("be written"), std::string::npos) << o.text;
      } else {
        const bool before = at.unprivileged && !out.unwritable.empty();  // the Init record fails
        EXPECT_EQ(o.init, before ? 0 : out.refusedInit) << o.text;
        if (o.init == 1) {
          EXPECT_EQ(o.wave, out.refusedWave) << o.text;
        }
        EXPECT_NE(o.text.find(says), std::string::npos) << "no \"" << says << "\" in\n" << o.text;
        EXPECT_EQ(typeAt(file), links ? fs::file_type::symlink : at.after);
      }
      if (o.init == 1 && reason.empty()) {
        EXPECT_EQ(o.wave, 1) << o.text;
      }
      EXPECT_EQ(readText(victim), kVictim);
      EXPECT_EQ(typeAt(fifo), fs::file_type::fifo);
    }
  }
  struct stat st;
  ASSERT_EQ(stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// An encrypted preset table that sets keys of the filter stage, the optimiser, the proxy, the
// CTLE and the DFE: the files that would show its values are not written, a warning says why,
// and no value of the table reaches any file the run writes, nor msg or the console. The same
// table in the clear writes them all, with its values in them (so the search finds what it
// looks for); a stage whose keys the parameter string gives writes its file.
TEST_F(OutputFiles, ValuesOfAnEncryptedTableReachNoFile) {
  const std::string cdr =
      " (CDR_PARM_DELTA 0.05) (CDR_PARM_ALPHA 0.02) (CDR_PARM_LOCK 16) (CDR_PARM_LOCTOL 0.6)"
      " (CDR_PARM_LOCLEN 8)";
  const std::string kept = " (MDL_INP_SAVE $D/rec) (MDL_IDX_FILE $D/$T) (MDL_IDX_VALU 0))";
  const std::string filters =
      "(rx (MDL_SUB_MODS \"DSP FFEOPT PROXY\") (AMI_DSP_FILE $D/dsp.txt) (AMI_FFEOPT_CHAN "
      "$D/chan.csv) (AMI_FFEOPT_FILE $D/opt.txt) (KRVPROXY_FILE_LOGS $D/proxy.log)";
  const std::string filtersTable =
      "AMI_DSP_FTNAME,AMI_DSP_FC,AMI_DSP_RIPPLE,AMI_DSP_ORDER,AMI_FFEOPT_NPRE,AMI_FFEOPT_NPOS,"
      "KORVEL_PROXY_LIBID,KRVPROXY_GEN_CONFG\n"
      "FLT_NAME_CHEBY1,12345678901,0.4321,3,1,2,vendor_secret_lib,1\n";
  const std::vector<std::string> filtersSecrets = {"FLT_NAME_CHEBY1", "Chebyshev", "12345678901",
                                                   "1.23457e+10", "0.4321", "vendor_secret_lib"};
  const std::string held = " not written: values of the stage come from the encrypted table $D/$T";
  const std::string dspHeld =
      "W[000]: DSP: the filter report $D/dsp.txt and its response $D/dsp.raw of AMI_DSP_FILE are" + held;
  const std::string optHeld = "W[000]: FFEOPT: the result file $D/opt.txt of AMI_FFEOPT_FILE is" + held;
  const std::string cfgHeld =
      "W[000]: PROXY: the configuration file (hidden).cfg of KRVPROXY_GEN_CONFG is" + held;
  struct Run {
    const char* what;
    std::string params;  // "$D" the test's folder, "$T" the table's file name
    std::string table;
    std::vector<std::string> secrets;  // texts of the table and what the stages derive from them
    std::vector<std::string> heldBack;  // files not written for the encrypted table
    std::vector<std::string> written;   // files written all the same
    std::vector<std::string> says;      // lines for the encrypted table
  };
  const std::vector<Run> runs = {
      {"the filter stage, the optimiser and the proxy", filters + kept, filtersTable,
       filtersSecrets, {"dsp.txt", "dsp.raw", "opt.txt", "vendor_secret_lib.cfg"},
       {"rec/rx_Init_Inp.txt", "proxy.log"}, {dspHeld, optHeld, cfgHeld}},
      {"the optimiser's keys given by the string too",
       filters + " (AMI_FFEOPT_NPRE 1) (AMI_FFEOPT_NPOS 2)" + kept, filtersTable, filtersSecrets,
       {"dsp.txt", "dsp.raw", "vendor_secret_lib.cfg"}, {"opt.txt", "rec/rx_Init_Inp.txt"},
       {dspHeld, cfgHeld}},
      {"the CTLE and the DFE",
       "(rx (MDL_SUB_MODS \"CTLE DFE\") (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_OFST 0) "
       "(CTLE_OUPT_FILE $D/ctle.csv) (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.2) "
       "(DFE_PARM_OUPT $D/dfe)" + cdr + kept,
       "CTLE_PARM_POLE,CTLE_PARM_ZERO,DFE_PARM_TAPS\n4.321 10.5 25,1.5 20,0.1234\n",
       {"4.321", "10.5", "0.1234"}, {"ctle_FD.csv", "ctle_TD.csv", "DFE_Adpt000.raw"},
       {"rec/rx_Init_Inp.txt", "rec/rx_GetWave_Inp0.txt"},
       {"W[000]: CTLE CTLE: no check files of CTLE_OUPT_FILE are written for the encrypted table "
        "$D/$T",
        "W[000]: DFE: the adaptation dumps in $D of DFE_PARM_OUPT are" + held}},
  };
  const std::vector<std::string> inputs = {"chan.csv", "vendor.csv", "vendor.ENS"};
  for (const Run& r : runs) {
    for (const bool encrypted : {true, false}) {
      SCOPED_TRACE(std::string(r.what) + (encrypted ? ", encrypted" : ", in the clear"));
      for (const auto& entry : fs::directory_iterator(mDir)) {
        const std::string name = entry.path().filename().string();
        if (name != ".child" && name != "chan.csv") fs::remove_all(entry.path());
      }
      fs::create_directories(mDir + "/rec");
      const std::string tableName = encrypted ? "vendor.ENS" : "vendor.csv";
      writeText(mDir + "/" + tableName,
                encrypted ? KRV::TEncDecUtil::encryptStrToStr(r.table, kPhrase) : r.table);
      const std::string params = replacedAll(replacedAll(r.params, "$T", tableName), "$D", mDir);
      const Outcome o = run(params, mDir, false);
      ASSERT_EQ(o.how, Outcome::DONE) << "the child crashed or blocked";
      EXPECT_EQ(o.init, 1) << o.text;
      EXPECT_EQ(o.wave, 1) << o.text;
      for (const std::string& file : r.written)
        EXPECT_TRUE(fs::is_regular_file(mDir + "/" + file)) << file << " missing";
      for (const std::string& file : r.heldBack)
        EXPECT_EQ(fs::exists(mDir + "/" + file), !encrypted) << file;

      // Every file the run wrote, its msg and what it showed on the console.
      std::vector<std::pair<std::string, std::string> > shown = {{"msg and console", o.text}};
      for (const auto& entry : fs::recursive_directory_iterator(mDir)) {
        const std::string name = entry.path().filename().string();
        if (!entry.is_regular_file() || name == "result" || name == "console") continue;
        bool input = false;
        for (const std::string& in : inputs) input = input || name == in;
        if (!input) shown.emplace_back(entry.path().string(), readText(entry.path().string()));
      }
      for (const std::string& secret : r.secrets) {
        bool seen = false;
        for (const auto& [where, text] : shown) {
          const bool here = text.find(secret) != std::string::npos;
          seen = seen || here;
          if (encrypted) {
            EXPECT_FALSE(here) << secret << " in " << where;
          }
        }
        if (!encrypted) {
          EXPECT_TRUE(seen) << secret << " is shown nowhere in the clear either";
        }
      }
      for (const std::string& line : r.says) {
        const std::string says = replacedAll(replacedAll(line, "$T", tableName), "$D", mDir);
        EXPECT_EQ(o.text.find(says) != std::string::npos, encrypted)
            << "\"" << says << "\" in\n" << o.text;
      }
    }
  }
}
