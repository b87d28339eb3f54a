// The library's children (the SPICE stage's simulator, the proxy's user commands) get the
// host's environment without the pass phrase of encrypted data files: each writes its
// environment to a file, which holds the host's other variables and no trace of the phrase.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KRVAMIEntry.h"
#include "StageTestSupport.h"
#include "../support/ScratchFiles.h"
#include "TEncDecUtil.h"
#include "TSpice.h"

namespace {

const char* const kPhrase = "never-in-a-child";

std::string freshFolder() { return scratch::freshFolder("childenv"); }

using scratch::readAll;

// Runs AMI_Init (and AMI_Close) on the parameter string; its result does not matter here.
void initAndClose(const std::string& params) {
  std::vector<double> impulse(16, 0.0);
  impulse[0] = 1.0;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const InitCall call = initModel(params, impulse, 1e-12, 16e-12);
  if (call.handle) AMI_Close(call.handle);
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
}

}  // namespace

TEST(ChildEnvironment, NoChildSeesThePassPhrase) {
  // The stage registers itself from its own source, which this reference links in.
  volatile auto linkSpice = &KRV::TSpice::simulate;
  static_cast<void>(linkSpice);
  const std::string dir = freshFolder();
  const std::string ckt = dir + "/amp.sp";
  std::ofstream(ckt.c_str()) << ".subckt amp inp inn outp outn\n.ends\n";
  const std::string sim = dir + "/sim";
  std::ofstream(sim.c_str()) << "#!/bin/sh\nenv > '" << dir << "/sim.env'\nexit 1\n";
  ASSERT_EQ(::chmod(sim.c_str(), 0755), 0);
  ::setenv(KRV::TEncDecUtil::sPassPhraseVar, kPhrase, 1);
  ::setenv("KORVEL_CHILD_TEST", "seen", 1);

  struct {
    const char* what;
    std::string params;
    const char* file;
  } cases[] = {
      {"SPICE simulator",
       "(m (MDL_SUB_MODS SPICE) (SPICE_CKT_FILE \"" + ckt + "\") (SPICE_SUB_NAME amp) "
       "(SPICE_EXE_FILE \"" + sim + "\"))",
       "sim.env"},
      {"proxy command of AMI_Init",
       "(p (IBISAMI_PROXY_TYPE x) (KRVPROXY_INIT_CALL \"env > '" + dir + "/init.env'\"))",
       "init.env"},
      {"proxy command at close",
       "(p (IBISAMI_PROXY_TYPE x) (KRVPROXY_FINI_CALL \"env > '" + dir + "/fini.env'\"))",
       "fini.env"},
      {"proxy stage command",
       "(m (MDL_SUB_MODS PROXY) (KRVPROXY_INIT_CALL \"env > '" + dir + "/stage.env'\"))",
       "stage.env"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    initAndClose(c.params);
    const std::string env = readAll(dir + "/" + c.file);
    EXPECT_NE(env.find("KORVEL_CHILD_TEST=seen\n"), std::string::npos) << env;
    EXPECT_EQ(env.find(kPhrase), std::string::npos);
    EXPECT_EQ(env.find(KRV::TEncDecUtil::sPassPhraseVar), std::string::npos);
  }
  EXPECT_STREQ(std::getenv(KRV::TEncDecUtil::sPassPhraseVar), kPhrase);  // the host keeps it
  ::unsetenv(KRV::TEncDecUtil::sPassPhraseVar);
  ::unsetenv("KORVEL_CHILD_TEST");
  std::system(("rm -rf '" + dir + "'").c_str());
}
