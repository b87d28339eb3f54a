// The library as a program linked against it at build time sees it: the exported data is the
// library's own object, and the real stages stand behind the entry points.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "KRVAMIEntry.h"
#include "TCsvReader.h"
#include "TCsvWriter.h"
#include "TRawReader.h"
#include "TRawWriter.h"
#include "TTextUtil.h"
#include "TWfmMemory.h"
#include "TWfmReader.h"

using namespace KRV;

namespace {

class Folder {
public:
  explicit Folder(const char* tag)
      : mPath(::testing::TempDir() + "linked_" + tag + "_" + std::to_string(getpid())) {
    EXPECT_EQ(std::system(("mkdir -p '" + mPath + "'").c_str()), 0);
  }
  ~Folder() { std::system(("rm -rf '" + mPath + "'").c_str()); }
  std::string file(const std::string& name) const { return mPath + "/" + name; }

private:
  std::string mPath;
};

// A three-point waveform written by the library's own writer.
void writeWave(const TWfmWriter<double*>& writer, const std::string& path) {
  std::vector<double> x = {0.0, 1e-12, 2e-12}, y = {1.0, 2.0, 3.0};
  TWfmMemory<double*> wave(nullptr);
  wave.mNumPnts = 3;
  wave.mXData = x.data();
  wave.addWvmData(y.data(), "v(out)");
  ASSERT_TRUE(writer.writeData(&wave, path));
}

struct Init {
  long ret = -1;
  std::string msg;
};

Init init(const std::string& params) {
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  std::vector<double> impulse(256, 0.0);
  impulse[3] = 1.0;
  void* handle = nullptr;
  char* out = nullptr;
  char* msg = nullptr;
  Init r;
  ::testing::internal::CaptureStdout();
  r.ret = AMI_Init(impulse.data(), 256, 0, 3.125e-12, 100e-12, text.data(), &out, &handle, &msg);
  ::testing::internal::GetCapturedStdout();
  r.msg = msg ? msg : "";
  AMI_Close(handle);
  return r;
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1)) ++n;
  return n;
}

}  // namespace

// The current reader that the exported raw-file functions set is the one the program sees.
TEST(LinkedLib, CurrentRawReaderIsOneObject) {
  Folder dir("raw");
  const std::string path = dir.file("wave.raw");
  writeWave(TRawWriter(), path);
  ASSERT_EQ(cRawRdr, nullptr);
  void* reader = parseRawFile(path.c_str());
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(static_cast<void*>(cRawRdr), reader);
  ASSERT_NE(cRawRdr, nullptr);
  EXPECT_EQ(cRawRdr->mNumPnts, 3);
  double* arrays[2] = {nullptr, nullptr};
  int points = 0;
  char name[] = "v(";
  char* names[] = {name};
  ASSERT_EQ(getRawXYData(arrays, &points, 0, 1, names, 0), 2);
  EXPECT_EQ(points, 3);
  EXPECT_EQ(arrays[1][2], 3.0);
  deleteRawRdr();
  EXPECT_EQ(cRawRdr, nullptr);
  EXPECT_EQ(parseRawFile(dir.file("missing.raw").c_str()), nullptr);
  EXPECT_EQ(cRawRdr, nullptr);
}

// A program that registers a reader prototype and empties the list before the prototype dies,
// as the registrant must, leaves the library no dead prototype to build from.
TEST(LinkedLib, EmptiedReaderListIsTheLibrarys) {
  Folder dir("registry");
  const std::string raw = dir.file("wave.raw"), csv = dir.file("wave.csv");
  writeWave(TRawWriter(), raw);
  writeWave(TCsvWriter(), csv);
  {
    TRawReader proto(nullptr);
    TWfmReader<double*>::regReader(proto);
    TWfmReader<double*>* reader = TWfmReader<double*>::buildReader(raw, nullptr, false);
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->mNumPnts, 3);
    TWfmReader<double*>::destroy(reader);
    TWfmReader<double*>::sRdrVect.clear();
  }
  EXPECT_TRUE(TWfmReader<double*>::sRdrVect.empty());
  EXPECT_EQ(TWfmReader<double*>::buildReader(raw, nullptr, false), nullptr);

  TCsvReader proto(nullptr);
  TWfmReader<double*>::regReader(proto);
  EXPECT_EQ(TWfmReader<double*>::sRdrVect.size(), 1u);
  TWfmReader<double*>* reader = TWfmReader<double*>::buildReader(csv, nullptr, false);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->mYData.size(), 1u);
  TWfmReader<double*>::destroy(reader);
  TWfmReader<double*>::sRdrVect.clear();
}

// With the real stages: what a chain reads never warns, instance-renamed keys, the clock
// recovery's, the adaptive CTLE's and the preset table's criteria included; what nothing
// reads does.
TEST(LinkedLib, RealChainsWarnOfKeysNoStageReads) {
  Folder dir("keys");
  const std::string table = dir.file("presets.csv");
  {
    std::ofstream out(table);
    out << "DATA_RATE,FFE_PARM_POS1\n8,-0.1\n16,-0.2\n";
  }
  const std::string ctle =
      " (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_POLE \"4 10 25\") (CTLE_PARM_ZERO \"1.5 20\")";
  const std::string cdr =
      " (CDR_PARM_DELTA 0.05) (CDR_PARM_ALPHA 0.02) (CDR_PARM_LOCK 16) (CDR_PARM_LOCTOL 0.6)"
      " (CDR_PARM_LOCLEN 8)";
  struct {
    std::string params;
    std::vector<std::string> unread;
  } cases[] = {
      {"(rx (MDL_SUB_MODS \"CTLE DFE\")" + ctle + " (DFE_PARM_MODU MOD_TYPE_NRZ)" + cdr + ")", {}},
      {"(rx (MDL_SUB_MODS \"CTLE2 DFE3\")" +
           TTextUtil::replaceText(ctle, "CTLE_", "CTLE2_") + " (DFE3_PARM_MODU MOD_TYPE_NRZ)" +
           cdr + " (DFE_PARM_NTAP 2))",
       {"DFE_PARM_NTAP"}},
      {"(rx (MDL_SUB_MODS \"FFE CTLE DFE\") (FFE_PARM_TAPZ 1) (FFE_PARM_POS1 -0.1)" + ctle +
           " (DFE_PARM_MODU MOD_TYPE_NRZ)" + cdr + " (CDR_PARM_DELTX 1))",
       {"FFE_PARM_TAPZ", "CDR_PARM_DELTX"}},
      {"(rx (MDL_SUB_MODS CTLE) (CTLE_PARM_MODE CTLEADP) (CTLE_PARM_TYPE CTLE_DATA_FILE)"
       " (CTLE_PARM_FILE " + dir.file("none.csv") + ") (CADP_NUM_LOCK 4) (CADP_NUM_LOKC 2))",
       {"CADP_NUM_LOKC"}},
      {"(rx (MDL_SUB_MODS FFE) (MDL_IDX_FILE " + table + ") (MDL_IDX_VALU -1) (DATA_RATE 12)"
       " (DATA_RATE_X 12))",
       {"DATA_RATE_X"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    const Init r = init(c.params);
    EXPECT_EQ(count(r.msg, "W[000]: Parameter "), static_cast<int>(c.unread.size())) << r.msg;
    for (const std::string& name : c.unread)
      EXPECT_EQ(count(r.msg, "W[000]: Parameter " + name + " is read by no stage of model rx"), 1)
          << r.msg;
  }
}
