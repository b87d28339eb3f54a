// Child processes through the shell: the exit status passes through, and the environment a
// child gets is the process's own without the library's secrets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "TEncDecUtil.h"
#include "TEnv.h"
#include "TProcess.h"

using namespace KRV;

namespace {

std::string tempFile(const char* tag) {
  return ::testing::TempDir() + "process_" + tag + "_" + std::to_string(::getpid());
}

std::set<std::string> lines(const std::string& path) {
  std::ifstream in(path.c_str());
  std::set<std::string> out;
  for (std::string line; std::getline(in, line);) out.insert(line);
  return out;
}

}  // namespace

TEST(TProcess, ExitStatusPassesThrough) {
  struct {
    const char* command;
    int status;
  } cases[] = {{"true", 0}, {"exit 3", 3}, {"kill -9 $$", -1}, {"no-such-command-here 2>/dev/null", 127}};
  for (const auto& c : cases) EXPECT_EQ(TProcess::runShell(c.command), c.status) << c.command;
}

// A command that writes its environment sees every variable but the pass phrase, whatever
// else is set; the process itself keeps it.
TEST(TProcess, ChildrenNeverSeeThePassPhrase) {
  ASSERT_STREQ(TEncDecUtil::sPassPhraseVar, "KORVEL_DATA_PASSPHRASE");
  ::setenv(TEncDecUtil::sPassPhraseVar, "do-not-pass-on", 1);
  ::setenv("KORVEL_PROCESS_TEST", "passed on", 1);
  ::setenv("KORVEL_DATA_PASSPHRASE_NOT", "a longer name", 1);
  const std::string out = tempFile("env");
  ASSERT_EQ(TProcess::runShell("env > " + TProcess::quoteArg(out)), 0);
  const std::set<std::string> env = lines(out);
  EXPECT_EQ(env.count("KORVEL_PROCESS_TEST=passed on"), 1u);
  EXPECT_EQ(env.count("KORVEL_DATA_PASSPHRASE_NOT=a longer name"), 1u);
  for (const std::string& line : env) EXPECT_EQ(line.find("do-not-pass-on"), std::string::npos);
  EXPECT_STREQ(std::getenv(TEncDecUtil::sPassPhraseVar), "do-not-pass-on");

  // The list the child gets is the process's own, less the secret.
  std::set<std::string> mine;
  for (const std::string& entry : TEnv::childEnvironment()) mine.insert(entry);
  EXPECT_EQ(mine.count("KORVEL_PROCESS_TEST=passed on"), 1u);
  EXPECT_EQ(mine.count("KORVEL_DATA_PASSPHRASE=do-not-pass-on"), 0u);
  EXPECT_TRUE(TEnv::isPrivate("KORVEL_DATA_PASSPHRASE"));
  EXPECT_FALSE(TEnv::isPrivate("korvel_data_passphrase"));  // POSIX names keep their case
  EXPECT_FALSE(TEnv::isPrivate("KORVEL_DATA_PASSPHRASE_NOT"));
  ::unsetenv(TEncDecUtil::sPassPhraseVar);
  ::unsetenv("KORVEL_PROCESS_TEST");
  ::unsetenv("KORVEL_DATA_PASSPHRASE_NOT");
  ::unlink(out.c_str());
}
