// Encrypted tables leave no clear text on disk however the process ends: the simulator
// stand-in reads a large encrypted preset table, or a CTLE stage a large encrypted data table,
// or runs a SPICE stage (the real ngspice) whose subcircuit and parameters an encrypted preset
// table gives, in AMI_Init, and is killed (SIGKILL) at random moments; after every kill no file
// in any folder the process could write to holds a line of the clear table (nor, for the SPICE
// stage, a line of its deck), and once a whole run followed no working folder of the SPICE
// stage is left.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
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

// A host run on the parameter file: its standard output comes through a pipe, which tells
// when AMI_Init begins and ends; its errors go to the log file.
struct HostRun {
  pid_t pid = -1;
  int out = -1;
  std::string text;
  // Reads the output until it holds the mark; false at its end.
  bool readUntil(const std::string& mark) {
    char buf[4096];
    while (text.find(mark) == std::string::npos) {
      const ssize_t n = ::read(out, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      text.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
};

// Said by the host just before it calls AMI_Init, and just after.
const char* const kInitStarts = " aggressors, sample interval ";
const char* const kInitEnded = "AMI_Init returned";

HostRun startHost(const std::string& params, const std::string& runDir, const std::string& tmpDir,
                  const std::string& outDir, const std::string& log,
                  const std::vector<std::string>& extra) {
  std::vector<std::string> args = {AMIHOST_EXE, "--lib", KORVEL_AMI_LIB, "--params", params,
                                   "--no-getwave", "--bits", "64", "--out", outDir};
  args.insert(args.end(), extra.begin(), extra.end());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  HostRun run;
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return run;
  run.pid = ::fork();
  if (run.pid != 0) {
    ::close(pipeFds[1]);
    run.out = pipeFds[0];
    return run;
  }
  // The child: only async-signal-safe calls from here on, then exec.
  if (::chdir(runDir.c_str()) != 0) ::_exit(126);
  ::dup2(pipeFds[1], 1);
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd >= 0) {
    ::dup2(fd, 2);
    ::close(fd);
  }
  ::setenv("TMPDIR", tmpDir.c_str(), 1);
  ::setenv(TEncDecUtil::sPassPhraseVar, kPhrase, 1);
  ::execv(AMIHOST_EXE, argv.data());
  ::_exit(127);
}

int waitFor(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The test process adopts what a killed host leaves running (the shell and simulator of its
// SPICE stage): those end on their own, and are waited for here before anything is looked at.
void reapOrphans() {
  int status = 0;
  while (::waitpid(-1, &status, 0) > 0 || errno == EINTR) {
  }
}

// The SPICE stage's working folders in a folder: its base name, a '.' and six characters.
std::vector<std::string> workFolders(const std::string& dir) {
  std::vector<std::string> found;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() == 16 && name.compare(0, 10, "KRVAMISPC.") == 0) found.push_back(dir + "/" + name);
  }
  ::closedir(d);
  return found;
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
  std::string params;  // the parameter string, with @FILE@ for the encrypted table's path and
                       // @DATA@ for the data folder
  std::vector<std::string> seek;  // texts no file may hold (the mark first)
  std::vector<std::string> hostArgs;  // the host's own options
  std::string circuit;  // a circuit file written as @DATA@/rc.cir, when not empty
};

// A preset table of many rows for the FFE; the row asked for is the last one. Rows enough for an
// AMI_Init of some 50 ms, so that kills that wait on a loaded machine still land inside it (with
// 15,000 rows it took 12 ms once its decryption was 20 times faster).
Table presetTable(const std::string& mark) {
  const int rows = 60000;
  std::ostringstream t;
  t << "FFE_PARM_PRE1,FFE_PARM_MAIN,FFE_PARM_POS1,NOTE\n";
  for (int r = 0; r < rows; ++r)
    t << -0.01 * (r % 7) << "," << 0.8 + 0.001 * (r % 50) << "," << -0.02 * (r % 5) << ","
      << mark << "-" << r << "\n";
  return {"preset table", t.str(),
          "(kill (MDL_SUB_MODS FFE) (MDL_IDX_FILE @FILE@) (MDL_IDX_VALU " +
              std::to_string(rows - 1) + "))",
          {mark}, {}, ""};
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
          "(CTLE_PARM_INDX 1))",
          {mark}, {}, ""};
}

// The SPICE stage's subcircuit and its parameters from an encrypted preset table: the resistor's
// value carries the mark as digits. The impulse response is long, so that ngspice takes a while
// over its deck, and the preset table short: most kills land while the deck goes to ngspice or
// ngspice runs.
Table spiceTable() {
  std::random_device rd;
  std::string digits = std::to_string(1 + rd() % 9);
  while (digits.size() < 12) digits += std::to_string(rd() % 10);
  return {"SPICE stage",
          "SPICE_SUB_NAME,SPICE_PARM_VAL\nRCAMI,R=1.000" + digits + "k C=10f\n",
          "(kill (MDL_SUB_MODS SPICE) (SPICE_CKT_FILE @DATA@/rc.cir) (SPICE_EXE_FILE "
          "/usr/bin/ngspice) (MDL_IDX_FILE @FILE@) (MDL_IDX_VALU 0))",
          {digits, "XAMI INPP INPN"},
          {"--channel-bits", "400"},
          ".subckt RCAMI inp inn outp outn R=1k C=1p\nR1 inp outp {R}\nC1 outp outn {C}\n"
          "Vtie inn outn 0\n.ends\n"};
}

}  // namespace

TEST(EncryptedTables, NoClearTextLeftWhenKilled) {
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  const time_t since = ::time(nullptr) - 1;
  // Resolved: ngspice reads "//" in a path of its deck as the start of a comment.
  char* resolved = ::realpath(freshFolder(::testing::TempDir(), "ens_kill").c_str(), nullptr);
  ASSERT_NE(resolved, nullptr);
  const std::string work = resolved;
  std::free(resolved);
  const std::string mark = makeMark();
  std::mt19937 random(std::random_device{}());
  std::vector<std::string> seekShared;
  for (const Table& table : {presetTable(mark), ctleTable(mark), spiceTable()}) {
    SCOPED_TRACE(table.what);
    seekShared.insert(seekShared.end(), table.seek.begin(), table.seek.end());
    const std::string base = freshFolder(work, "case");
    const std::string run = freshFolder(base, "run"), tmp = freshFolder(base, "tmp"),
                      out = freshFolder(base, "out"), data = freshFolder(base, "data");
    const std::string plain = data + "/table.csv", sealed = data + "/table.ENS";
    writeText(plain, table.clear);
    ASSERT_TRUE(TEncDecUtil::encryptFileToFile(plain, sealed, kPhrase));
    ::unlink(plain.c_str());
    if (!table.circuit.empty()) writeText(data + "/rc.cir", table.circuit);
    std::string params = table.params;
    params.replace(params.find("@FILE@"), 6, sealed);
    if (params.find("@DATA@") != std::string::npos) params.replace(params.find("@DATA@"), 6, data);
    const std::string paramFile = data + "/params.ami";
    writeText(paramFile, params);
    const std::string log = base + "/host.log";
    // Every file of the case's folders that holds a text of the table or the deck.
    auto clearTextFound = [&]() {
      std::vector<std::string> found;
      for (const std::string& text : table.seek)
        for (const std::string& dir : {run, tmp, out, data, base}) findMark(dir, text, 4, 0, found);
      return found;
    };
    auto wholeRun = [&]() {
      HostRun whole = startHost(paramFile, run, tmp, out, log, table.hostArgs);
      EXPECT_GT(whole.pid, 0);
      EXPECT_TRUE(whole.readUntil(kInitStarts));
      const auto begin = std::chrono::steady_clock::now();
      EXPECT_TRUE(whole.readUntil(kInitEnded));
      const auto length = std::chrono::steady_clock::now() - begin;
      whole.readUntil("\n(no such text)\n");
      ::close(whole.out);
      const int status = waitFor(whole.pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << whole.text << std::ifstream(log).rdbuf();
      EXPECT_NE(whole.text.find("AMI_Init returned 1"), std::string::npos) << whole.text;
      for (const std::string& text : table.seek)
        EXPECT_EQ(whole.text.find(text), std::string::npos) << text;
      reapOrphans();
      return length;
    };

    // A whole run first: it succeeds, and the length of its AMI_Init bounds the moments to
    // kill at.
    const auto length = wholeRun();

    // Kills at moments spread over AMI_Init until four landed inside it. The first run may have
    // been the slowest and a loaded machine makes the others vary: moments from its first half.
    // Each kill is looked at before the next run, whose SPICE stage clears what it left. The
    // time bound only stops a run that hangs: on a loaded machine under the sanitizers one SPICE
    // run has taken 20 s.
    const long long span = std::chrono::duration_cast<std::chrono::microseconds>(length).count();
    std::uniform_int_distribution<long long> moment(0, span / 2);
    const auto started = std::chrono::steady_clock::now();
    int kills = 0, cut = 0;
    while (cut < 4 && kills < 60 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(240)) {
      HostRun victim = startHost(paramFile, run, tmp, out, log, table.hostArgs);
      ASSERT_GT(victim.pid, 0);
      const bool began = victim.readUntil(kInitStarts);
      std::this_thread::sleep_for(std::chrono::microseconds(moment(random)));
      ::kill(victim.pid, SIGKILL);
      const bool ended = victim.readUntil(kInitEnded);
      ::close(victim.out);
      waitFor(victim.pid);
      reapOrphans();
      ++kills;
      if (began && !ended) ++cut;
      const std::vector<std::string> found = clearTextFound();
      ASSERT_TRUE(found.empty()) << found.front() << " after kill " << kills;
    }
    std::printf("[          ] %s: AMI_Init of %.1f ms, %d kills, %d inside it\n", table.what,
                static_cast<double>(span) / 1000.0, kills, cut);
    EXPECT_GE(cut, 4) << kills << " kills";  // killed inside AMI_Init

    // The next whole run removes the working folders the killed ones left; its own goes with it.
    wholeRun();
    const std::vector<std::string> found = clearTextFound();
    EXPECT_TRUE(found.empty()) << found.front();
    for (const std::string& dir : {run, data}) {
      const std::vector<std::string> left = workFolders(dir);
      EXPECT_TRUE(left.empty()) << left.front();
    }
  }
  // The shared folders a process may fall back on.
  std::vector<std::string> found;
  std::set<std::string> shared = {"/tmp", "/var/tmp", "/dev/shm"};
  if (const char* t = std::getenv("TMPDIR")) shared.insert(t);
  for (const std::string& dir : shared)
    for (const std::string& text : seekShared) findMark(dir, text, 2, since, found);
  EXPECT_TRUE(found.empty()) << found.front();
  std::system(("rm -rf '" + work + "'").c_str());
}
