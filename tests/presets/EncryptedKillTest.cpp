// Encrypted tables leave no clear text on disk however the process ends: the simulator
// stand-in reads a large encrypted preset table, or a CTLE stage a large encrypted data table,
// in AMI_Init and is killed (SIGKILL) at random moments; afterwards no file in any folder the
// process could write to holds a line of the clear table.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TEncDecUtil.h"

using namespace KRV;

namespace {

const char* const kPhrase = "kill-test-phrase";

std::string freshFolder(const std::string& parent, const char* tag) {
  std::string templ = parent + "/" + tag + "_XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  EXPECT_NE(::mkdtemp(buf.data()), nullptr);
  return buf.data();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path.c_str(), std::ios::binary);
  out << text;
}

// A mark no other file holds: every row of the clear tables carries it.
std::string makeMark() {
  std::random_device rd;
  std::ostringstream out;
  out << "CLEARMARK" << std::hex << rd() << rd();
  return out.str();
}

// Starts the host on the parameter file with the given environment additions; its output
// goes to the log file.
pid_t startHost(const std::string& params, const std::string& runDir, const std::string& tmpDir,
                const std::string& outDir, const std::string& log) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  // The child: only async-signal-safe calls from here on, then exec.
  if (::chdir(runDir.c_str()) != 0) ::_exit(126);
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ::setenv("TMPDIR", tmpDir.c_str(), 1);
  ::setenv(TEncDecUtil::sPassPhraseVar, kPhrase, 1);
  ::execl(AMIHOST_EXE, AMIHOST_EXE, "--lib", KORVEL_AMI_LIB, "--params", params.c_str(),
          "--no-getwave", "--bits", "64", "--out", outDir.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

bool fileHolds(const std::string& path, const std::string& mark) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return data.find(mark) != std::string::npos;
}

// Every regular file of ours below the folder (to the given depth) that holds the mark. In the
// shared temporary folders only what changed since the test began is read.
void findMark(const std::string& dir, const std::string& mark, int depth, time_t since,
              std::vector<std::string>& found) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + name;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::getuid()) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth > 0) findMark(path, mark, depth - 1, since, found);
    } else if (S_ISREG(st.st_mode) && st.st_mtime >= since && fileHolds(path, mark)) {
      found.push_back(path);
    }
  }
  ::closedir(d);
}

struct Table {
  const char* what;
  std::string clear;   // the table's clear text
  std::string params;  // the parameter string, with @FILE@ for the encrypted table's path
};

// A preset table of many rows for the FFE; the row asked for is the last one.
Table presetTable(const std::string& mark) {
  const int rows = 15000;
  std::ostringstream t;
  t << "FFE_PARM_PRE1,FFE_PARM_MAIN,FFE_PARM_POS1,NOTE\n";
  for (int r = 0; r < rows; ++r)
    t << -0.01 * (r % 7) << "," << 0.8 + 0.001 * (r % 50) << "," << -0.02 * (r % 5) << ","
      << mark << "-" << r << "\n";
  return {"preset table", t.str(),
          "(kill (MDL_SUB_MODS FFE) (MDL_IDX_FILE @FILE@) (MDL_IDX_VALU " +
              std::to_string(rows - 1) + "))"};
}

// A CTLE frequency table (magnitude and phase in radians) of a single pole at 10 GHz.
Table ctleTable(const std::string& mark) {
  const int rows = 15000;
  std::ostringstream t;
  t.precision(10);
  t << "Freq,Mag,Phase,Note\n";
  for (int r = 0; r < rows; ++r) {
    const double f = 1e6 * r, x = f / 10e9;
    t << f << "," << 1.0 / std::sqrt(1 + x * x) << "," << -std::atan(x) << "," << mark << "-"
      << r << "\n";
  }
  return {"CTLE table", t.str(),
          "(kill (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_FILE @FILE@) "
          "(CTLE_PARM_INDX 1))"};
}

}  // namespace

TEST(EncryptedTables, NoClearTextLeftWhenKilled) {
  const time_t since = ::time(nullptr) - 1;
  const std::string work = freshFolder(::testing::TempDir(), "ens_kill");
  const std::string mark = makeMark();
  std::mt19937 random(std::random_device{}());
  for (const Table& table : {presetTable(mark), ctleTable(mark)}) {
    SCOPED_TRACE(table.what);
    const std::string base = freshFolder(work, "case");
    const std::string run = freshFolder(base, "run"), tmp = freshFolder(base, "tmp"),
                      out = freshFolder(base, "out"), data = freshFolder(base, "data");
    const std::string plain = data + "/table.csv", sealed = data + "/table.ENS";
    writeText(plain, table.clear);
    ASSERT_TRUE(TEncDecUtil::encryptFileToFile(plain, sealed, kPhrase));
    ::unlink(plain.c_str());
    std::string params = table.params;
    params.replace(params.find("@FILE@"), 6, sealed);
    const std::string paramFile = data + "/params.ami";
    writeText(paramFile, params);
    const std::string log = base + "/host.log";

    // A whole run first: it succeeds, and its length bounds the moments to kill at.
    const auto begin = std::chrono::steady_clock::now();
    const int status = waitFor(startHost(paramFile, run, tmp, out, log));
    const auto length = std::chrono::steady_clock::now() - begin;
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::ifstream(log).rdbuf();
    EXPECT_FALSE(fileHolds(log, mark));

    const int kills = 10;
    const long long span = std::chrono::duration_cast<std::chrono::microseconds>(length).count();
    std::uniform_int_distribution<long long> moment(span / 20, span);
    int killed = 0;
    for (int k = 0; k < kills; ++k) {
      const pid_t pid = startHost(paramFile, run, tmp, out, log);
      ASSERT_GT(pid, 0);
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      ::kill(pid, SIGKILL);
      const int s = waitFor(pid);
      if (WIFSIGNALED(s)) ++killed;
    }
    EXPECT_GT(killed, kills / 2);  // most runs were cut short, not finished

    std::vector<std::string> found;
    for (const std::string& dir : {run, tmp, out, data, base})
      findMark(dir, mark, 4, 0, found);
    EXPECT_TRUE(found.empty()) << found.front();
  }
  // The shared folders a process may fall back on.
  std::vector<std::string> found;
  std::set<std::string> shared = {"/tmp", "/var/tmp", "/dev/shm"};
  if (const char* t = std::getenv("TMPDIR")) shared.insert(t);
  for (const std::string& dir : shared) findMark(dir, mark, 2, since, found);
  EXPECT_TRUE(found.empty()) << found.front();
  std::system(("rm -rf '" + work + "'").c_str());
}
