// Values of an encrypted preset table through the real stages and the C entry points: every
// kind of message that speaks of a value (text after its number, a list for one value, a
// value that is no number, an enumeration outside its list, a fraction for a whole number, a
// magnitude refused) names it "(hidden)", and no form of it (its text in any case, the number
// it begins with, that number as the library prints it) reaches msg, the console, a call
// record or the proxy's Init record of msg.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "../support/ScratchFiles.h"
#include "KRVAMIEntry.h"
#include "TAFE.h"
#include "TCTLE.h"
#include "TDFE.h"
#include "TEncDecUtil.h"
#include "TLogger.h"
#include "TPTH.h"
#include "TVCO.h"

using namespace KRV;

namespace {

std::string freshFolder(const char* tag) {
  return scratch::freshFolder(std::string("masking_") + tag);
}
using scratch::readAll;
using scratch::writeText;

// Every file under the folder, read whole, its time stamps blanked: a record written at
// 13:00 or hh:30:0x holds "300" in its banner, which is the time and not a value.
std::string filesIn(const std::string& dir) {
  std::string all;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") all += readAll(dir + "/" + n);
    }
    ::closedir(d);
  }
  static const std::regex stamp("(GENERATED ON |Date: )[0-9]{14}");
  return std::regex_replace(all, stamp, "$1(time)");
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

struct PassPhrase {
  explicit PassPhrase(const char* phrase) { ::setenv(TEncDecUtil::sPassPhraseVar, phrase, 1); }
  ~PassPhrase() { ::unsetenv(TEncDecUtil::sPassPhraseVar); }
};

// The host's side: the text, one impulse column, the handle and the texts it gets back; a
// second AMI_Init on the handle hands the first msg back, which the proxy records.
struct Host {
  std::vector<char> text;
  std::vector<double> impulse;
  void* handle = nullptr;
  char* out = nullptr;
  char* msg = nullptr;
  explicit Host(const std::string& params) : text(params.begin(), params.end()), impulse(256) {
    text.push_back('\0');
    impulse[0] = 1e10;
  }
  long init() {
    return AMI_Init(impulse.data(), 256, 0, 3.125e-12, 100e-12, text.data(), &out, &handle, &msg);
  }
};

const char* const kCdr =
    "(CDR_PARM_DELTA 0.2)(CDR_PARM_ALPHA 0.02)(CDR_PARM_LOCK 64)(CDR_PARM_LOCTOL 0.5)"
    "(CDR_PARM_LOCLEN 16)(DFE_PARM_MODU MOD_TYPE_NRZ)";
const char* const kCtle =
    "(CTLE_PARM_TYPE CTLE_DATA_PZDT)(CTLE_PARM_POLE \"4 10 25\")(CTLE_PARM_ZERO \"1.5 20\")";

}  // namespace

TEST(SecretMasking, EveryMessageKindHidesTheValue) {
  // The stage types register themselves when their code is linked in.
  TAFE afe;
  TCTLE ctle;
  TDFE dfe;
  TPTH pth;
  TVCO vco;
  const std::string dir = freshFolder("tables");
  const char* const phrase = "mask-9chr";
  PassPhrase pass(phrase);
  struct Case {
    const char* key;
    const char* cell;   // the table's value for the key
    const char* chain;  // MDL_SUB_MODS, a proxy stage recording beside it
    std::string more;   // keys the string gives
    long result;
    std::string line;                  // the line in msg that speaks of the value
    std::vector<std::string> secrets;  // besides the cell in every case
  };
  const std::vector<Case> cases = {
      // Text after the number, as the tester's table had it: units and a suffix.
      {"CTLE_PARM_OFST", "-2.71828dB", "CTLE PROXY", kCtle, 1,
       "W[000]: CTLE: CTLE_PARM_OFST value (hidden) reads as a number; the text after it is "
       "ignored",
       {"2.71828", "71828"}},
      {"PTH_PARM_GAIN", "0.913V", "PTH PROXY", "", 1,
       "W[000]: PTH: PTH_PARM_GAIN value (hidden) reads as a number; the text after it is ignored",
       {"0.913", "913"}},
      {"PTH_PARM_GAIN", "-0.1937f", "PTH PROXY", "", 1,
       "W[000]: PTH: PTH_PARM_GAIN value (hidden) reads as a number; the text after it is ignored",
       {"0.1937", "1937"}},
      // No number at all: the refusal is upper-cased nowhere near the mask's reach.
      {"PTH_PARM_GAIN", "xyz0.913", "PTH PROXY", "", 0,
       "E[000]: AMI_Init failed: PTH: PTH_PARM_GAIN value (hidden) does not read as a number",
       {"XYZ", "0.913", "913"}},
      // A list where one number is taken: refused.
      {"PTH_PARM_GAIN", "0.75 0.25", "PTH PROXY", "", 0,
       "E[000]: AMI_Init failed: PTH: PTH_PARM_GAIN value (hidden) is a list, but the key takes "
       "one number",
       {"0.75", "0.25"}},
      // A list where one word is taken: its last item, with a warning.
      {"AMI_AFE_MTYPE", "afe_type_tx afe_type_rx", "AFE PROXY",
       "(AMI_AFE_IMPED 50)(AMI_AFE_CCOMP 1e-13)", 1,
       "W[000]: AFE: AMI_AFE_MTYPE takes one value, but its value (hidden) is a list; its last "
       "item is used",
       {"AFE_TYPE_TX", "afe_type_tx", "AFE_TYPE_RX", "afe_type_rx"}},
      // An enumeration outside its list, stored upper-cased by its stage.
      {"AMI_AFE_MTYPE", "afe_type_receiver", "AFE PROXY", "", 0,
       "E[000]: AFE: AMI_AFE_MTYPE value \"(hidden)\" is not one of AFE_TYPE_PX, AFE_TYPE_TX, "
       "AFE_TYPE_RX",
       {"RECEIVER", "receiver"}},
      {"VCO_PARM_WAVE", "Vco_Wave_Square", "VCO PROXY", "", 0,
       "E[000]: VCO: VCO_PARM_WAVE value \"(hidden)\" is not one of VCO_WAVE_SIN, VCO_WAVE_SQR, "
       "VCO_WAVE_TRI, VCO_WAVE_SAW",
       {"SQUARE", "Square", "square"}},
      // A fraction where a whole number is taken.
      {"DFE_PARM_NTAP", "4.5", "DFE PROXY", kCdr, 1,
       "W[000]: DFE: DFE_PARM_NTAP value (hidden) is no whole number; its whole part is used",
       {"4.5"}},
      // A magnitude that would let a sample overflow: refused without the number.
      {"PTH_PARM_GAIN", "1e300", "PTH PROXY", "", 0,
       "E[000]: PTH: PTH_PARM_GAIN value \"(hidden)\" cannot be used: the gain is not below 2^512 "
       "(1.34078e+154), the square root of the largest double: a sample through the stage could "
       "overflow",
       {"1e+300", "300"}},
  };
  for (size_t n = 0; n < cases.size(); ++n) {
    const Case& c = cases[n];
    SCOPED_TRACE(std::string(c.key) + " " + c.cell);
    const std::string plain = dir + "/t" + std::to_string(n) + ".csv";
    const std::string sealed = dir + "/t" + std::to_string(n) + ".ENS";
    writeText(plain, std::string(c.key) + "\n" + c.cell + "\n");
    ASSERT_TRUE(TEncDecUtil::encryptFileToFile(plain, sealed, phrase));
    ::unlink(plain.c_str());
    const std::string rec = freshFolder("records");
    const std::string params = std::string("(m (MDL_SUB_MODS \"") + c.chain + "\")" + c.more +
                               "(MDL_IDX_FILE " + sealed + ")(MDL_IDX_VALU 0)(MDL_INP_SAVE " +
                               rec + ")(KRVPROXY_INIT_SAVE " + rec + "/proxy.txt))";
    Host host(params);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const long r = host.init();
    std::string text = host.msg ? host.msg : "";
    // The host hands the first msg back to a second AMI_Init, which the proxy records.
    if (host.handle) {
      EXPECT_EQ(host.init(), 1);
      if (host.msg) text += host.msg;
      if (host.out) text += host.out;
    }
    std::string console = testing::internal::GetCapturedStderr();
    console += testing::internal::GetCapturedStdout();
    EXPECT_EQ(r, c.result) << text;
    EXPECT_NE(text.find(c.line + "\n"), std::string::npos) << text;
    const std::string records = filesIn(rec);
    if (c.result == 1) {
      EXPECT_NE(records.find("(hidden)"), std::string::npos) << "the Init records hold msg";
    }
    std::vector<std::string> forms = c.secrets;
    for (const std::string& form : {std::string(c.cell), upper(c.cell), lower(c.cell)})
      forms.push_back(form);
    for (const std::string& secret : forms) {
      EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in msg:\n" << text;
      EXPECT_EQ(console.find(secret), std::string::npos) << secret << " on the console";
      EXPECT_EQ(records.find(secret), std::string::npos) << secret << " in a record";
    }
    if (host.handle) {
      EXPECT_EQ(AMI_Close(host.handle), 1);
    }
    std::system(("rm -rf '" + rec + "'").c_str());
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

// The logger's mask: a hidden text in any case, the number it begins with as written, and that
// number as the library prints it; never a part of a longer word or number.
TEST(SecretMasking, LoggerMaskForms) {
  TLogger* logger = TLogger::getInstance();
  int owner = 0;
  logger->hideTexts(&owner, {"-2.71828dB", "xyz0.913", "0.40", "1e300"});
  struct Case {
    const char* line;
    const char* masked;
  };
  const Case cases[] = {
      {"value -2.71828dB", "value (hidden)"},
      {"value -2.71828DB and -2.71828db", "value (hidden) and (hidden)"},
      {"reads as -2.71828; the rest", "reads as (hidden); the rest"},
      {"value \"XYZ0.913\"", "value \"(hidden)\""},
      {"levels (0.4, 0.40)", "levels ((hidden), (hidden))"},
      {"gain 1E300 or 1e+300", "gain (hidden) or (hidden)"},
      // Not alone: inside a longer number or word.
      {"10.4 and 0.405 and x0.4 and -2.718281", "10.4 and 0.405 and x0.4 and -2.718281"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(logger->masked(c.line), c.masked);
    EXPECT_EQ(logger->isHidden(c.line), std::string(c.line) != c.masked);
  }
  logger->showTexts(&owner);
  EXPECT_EQ(logger->masked("value -2.71828dB"), "value -2.71828dB");
  EXPECT_FALSE(logger->isHidden("value -2.71828dB"));
}

// A number a stage prints from a hidden value (the path stage's clamp line, in AMI_GetWave,
// after msg is handed back) is masked on the console too.
TEST(SecretMasking, NumbersPrintedFromHiddenValues) {
  TPTH pth;
  const std::string dir = freshFolder("levels");
  const char* const phrase = "mask-9chr";
  PassPhrase pass(phrase);
  const std::string plain = dir + "/levels.csv", sealed = dir + "/levels.ENS";
  writeText(plain, "PTH_AUTO_VOLH,PTH_AUTO_VOLL\n0.40,-0.40\n");
  ASSERT_TRUE(TEncDecUtil::encryptFileToFile(plain, sealed, phrase));
  ::unlink(plain.c_str());
  Host host("(m (MDL_SUB_MODS PTH)(MDL_IDX_FILE " + sealed + ")(MDL_IDX_VALU 0))");
  testing::internal::CaptureStdout();
  ASSERT_EQ(host.init(), 1);
  std::vector<double> block(64, 0.5), clocks(72);
  EXPECT_EQ(AMI_GetWave(block.data(), 64, clocks.data(), nullptr, host.handle), 1);
  const std::string console = testing::internal::GetCapturedStdout();
  EXPECT_NE(console.find("PTH: Clamp values from (0.5, -0.5) to be ((hidden), (hidden))"),
            std::string::npos)
      << console;
  EXPECT_EQ(console.find("0.4"), std::string::npos) << console;
  EXPECT_EQ(block[0], 0.4);  // the table's level is the one that runs
  EXPECT_EQ(AMI_Close(host.handle), 1);
  std::system(("rm -rf '" + dir + "'").c_str());
}
