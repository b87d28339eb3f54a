// Child processes through the shell: the exit status passes through, and the environment a
// child gets is the process's own without the library's secrets.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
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

namespace {

// Runs the call with this process's standard output and error sent to a file, and returns
// what reached them.
template <typename Call>
std::string console(const std::string& path, Call call) {
  std::fflush(nullptr);
  const int saved1 = ::dup(1), saved2 = ::dup(2);
  FILE* file = std::fopen(path.c_str(), "w");
  ::dup2(::fileno(file), 1);
  ::dup2(::fileno(file), 2);
  call();
  std::fflush(nullptr);
  ::dup2(saved1, 1);
  ::dup2(saved2, 2);
  ::close(saved1);
  ::close(saved2);
  std::fclose(file);
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  ::unlink(path.c_str());
  return text.str();
}

}  // namespace

// A text fed to a child's standard input arrives whole, however long (far beyond a pipe's
// buffer) and whatever bytes it holds; the exit status passes through; quiet keeps the child's
// output and errors off this process's console, which it reaches otherwise.
TEST(TProcess, FedInputArrivesWhole) {
  std::string input;
  for (int i = 0; input.size() < 3000000; ++i) input += "line " + std::to_string(i) + "\t\r\n";
  input += std::string("\0\x01\xff end", 8);
  const std::string out = tempFile("fed");
  EXPECT_EQ(TProcess::runShellFed("cat > " + TProcess::quoteArg(out) + "; exit 4", input, false), 4);
  std::ifstream in(out.c_str(), std::ios::binary);
  std::ostringstream got;
  got << in.rdbuf();
  EXPECT_TRUE(got.str() == input) << got.str().size() << " of " << input.size() << " bytes";
  ::unlink(out.c_str());

  const std::string shown = console(tempFile("console"), [] {
    EXPECT_EQ(TProcess::runShellFed("cat; echo to-error >&2", "a fed line\n", false), 0);
  });
  EXPECT_EQ(shown, "a fed line\nto-error\n");
  const std::string hidden = console(tempFile("quiet"), [] {
    EXPECT_EQ(TProcess::runShellFed("cat; echo to-error >&2; exit 2", "a fed line\n", true), 2);
  });
  EXPECT_EQ(hidden, "");
}

// A child that ends without reading its input, or reads only a part: the call returns its
// status and this process gets no SIGPIPE (its default action would end it), nor one left
// pending.
TEST(TProcess, ChildThatStopsReadingEndsTheFeed) {
  const std::string big(8 << 20, 'x');
  EXPECT_EQ(TProcess::runShellFed("exit 5", big, true), 5);
  EXPECT_EQ(TProcess::runShellFed("head -c 10 > /dev/null", big, true), 0);
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  // The child's environment is that of runShell.
  ::setenv(TEncDecUtil::sPassPhraseVar, "do-not-pass-on", 1);
  const std::string out = tempFile("fedenv");
  ASSERT_EQ(TProcess::runShellFed("env > " + TProcess::quoteArg(out), "", true), 0);
  for (const std::string& line : lines(out)) EXPECT_EQ(line.find("do-not-pass-on"), std::string::npos);
  ::unsetenv(TEncDecUtil::sPassPhraseVar);
  ::unlink(out.c_str());
}
