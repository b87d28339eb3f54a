// Two copies of the library in one process (a host may load two; a proxy loads another) set up
// and run long filters in two threads at once: each copy computes the turning factors of its
// block FIR's own transform once for its life (a copy stays loaded once used) or, in a build on
// FFTW, plans each frame length once through the one libfftw3 of the process, whose planner may
// not run in two threads at once. So each round is a process of its own: it loads both copies
// by path, as a simulator loads them, and two threads released by a barrier run AMI_Init of
// chains whose long filters make each copy set up its transforms at the same moment, then a few
// blocks. Every round must succeed, neither crash nor hang, and give what
// the same chains give one after the other.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef long (*InitFn)(double*, long, long, double, double, char*, char**, void**, char**);
typedef long (*GetWaveFn)(double*, long, double*, char**, void*);
typedef long (*CloseFn)(void*);

const double kStep = 3.125e-12;
const double kBit = 100e-12;

// What a host gets from one instance, or why it got nothing.
struct Outcome {
  std::string failure;
  std::vector<double> impulse, wave;
  bool operator==(const Outcome& o) const {
    return failure == o.failure && impulse == o.impulse && wave == o.wave;
  }
};

class Copy {
public:
  explicit Copy(const char* path) : mPath(path), mHandle(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    if (!mHandle) return;
    mInit = reinterpret_cast<InitFn>(dlsym(mHandle, "AMI_Init"));
    mGetWave = reinterpret_cast<GetWaveFn>(dlsym(mHandle, "AMI_GetWave"));
    mClose = reinterpret_cast<CloseFn>(dlsym(mHandle, "AMI_Close"));
  }
  ~Copy() { unload(); }
  Copy(const Copy&) = delete;
  Copy& operator=(const Copy&) = delete;
  bool ok() const { return mInit && mGetWave && mClose; }
  void unload() {
    if (mHandle) dlclose(mHandle);
    mHandle = nullptr;
  }

  Outcome run(const std::string& params) const {
    Outcome r;
    std::vector<char> text(params.begin(), params.end());
    text.push_back('\0');
    r.impulse.assign(2048, 0.0);
    for (size_t i = 40; i < r.impulse.size(); ++i) r.impulse[i] = 1e10 / (1.0 + 0.01 * i * i);
    void* handle = nullptr;
    char* out = nullptr;
    char* msg = nullptr;
    if (mInit(r.impulse.data(), static_cast<long>(r.impulse.size()), 0, kStep, kBit, text.data(),
              &out, &handle, &msg) != 1) {
      r.failure = std::string("AMI_Init: ") + (msg ? msg : "");
      return r;
    }
    for (int b = 0; b < 2; ++b) {
      std::vector<double> block(2000), clocks(block.size() / 32 + 8);
      for (size_t i = 0; i < block.size(); ++i) block[i] = ((i / 32 + b) % 3 == 0) ? 0.5 : -0.5;
      if (mGetWave(block.data(), static_cast<long>(block.size()), clocks.data(), &out, handle) !=
          1) {
        r.failure = "AMI_GetWave";
        break;
      }
      r.wave.insert(r.wave.end(), block.begin(), block.end());
    }
    if (mClose(handle) != 1 && r.failure.empty()) r.failure = "AMI_Close";
    return r;
  }

private:
  std::string mPath;
  void* mHandle;
  InitFn mInit = nullptr;
  GetWaveFn mGetWave = nullptr;
  CloseFn mClose = nullptr;
};

// Releases both threads at once, round after round.
class Barrier {
public:
  void wait() {
    std::unique_lock<std::mutex> hold(mLock);
    const long round = mRound;
    if (++mWaiting == 2) {
      mWaiting = 0;
      ++mRound;
      mWake.notify_all();
      return;
    }
    mWake.wait(hold, [&] { return mRound != round; });
  }

private:
  std::mutex mLock;
  std::condition_variable mWake;
  int mWaiting = 0;
  long mRound = 0;
};

// A response table of n taps at the sample interval, for a CTLE to read.
void writeTable(const std::string& path, size_t n) {
  std::ofstream out(path);
  out << "time,taps\n";
  char line[64];
  for (size_t i = 0; i < n; ++i) {
    const double d = 1.0 + 4.0 * static_cast<double>(i) / static_cast<double>(n);
    std::snprintf(line, sizeof line, "%.17g,%.17g\n", static_cast<double>(i) * kStep,
                  (i % 7 == 3 ? -0.3 : 0.2) / (d * d * static_cast<double>(n)));
    out << line;
  }
}

// A hash of the outcome's numbers, or its failure.
std::string summary(const Outcome& r) {
  if (!r.failure.empty()) return "failed: " + r.failure;
  uint64_t h = 1469598103934665603ull;
  for (const std::vector<double>* v : {&r.impulse, &r.wave})
    for (double d : *v) {
      uint64_t b;
      std::memcpy(&b, &d, sizeof b);
      h = (h ^ b) * 1099511628211ull;
    }
  return std::to_string(h);
}

// One round in a process of its own: both copies loaded, their chains run together in two
// threads (or one after the other); the two summaries come back through the pipe. A crash,
// a hang or a failure is what the round gives.
std::string round(const char* const paths[2], const std::string chains[2], bool together) {
  int fds[2];
  if (pipe(fds) != 0) return "no pipe";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return "no fork";
  if (pid == 0) {
    close(fds[0]);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);  // the banners of AMI_Init
    std::string out[2];
    Copy a(paths[0]), b(paths[1]);
    const Copy* libs[2] = {&a, &b};
    if (!a.ok() || !b.ok()) {
      out[0] = "not loaded";
    } else if (together) {
      Barrier barrier;
      std::vector<std::thread> threads;
      for (int c = 0; c < 2; ++c)
        threads.emplace_back([&, c] {
          barrier.wait();
          out[c] = summary(libs[c]->run(chains[c]));
        });
      for (std::thread& t : threads) t.join();
    } else {
      for (int c = 0; c < 2; ++c) out[c] = summary(libs[c]->run(chains[c]));
    }
    const std::string text = out[0] + " | " + out[1];
    const ssize_t written = write(fds[1], text.data(), text.size());
    _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string text;
  char buffer[4096];
  // A round takes a fraction of a second; one that has not ended after 60 s hangs.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  fcntl(fds[0], F_SETFL, O_NONBLOCK);
  int status = 0;
  bool ended = false;
  while (!ended) {
    const ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n > 0) text.append(buffer, static_cast<size_t>(n));
    ended = waitpid(pid, &status, WNOHANG) == pid;
    if (!ended && std::chrono::steady_clock::now() > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      close(fds[0]);
      return "hung";
    }
    if (!ended && n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "exit " + std::to_string(status);
  return text;
}

}  // namespace

TEST(FirCopies, TwoCopiesPlanningAtOnce) {
  const std::string dir = ::testing::TempDir() + "fir_copies_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + dir + "'").c_str()), 0);
  // Three CTLEs whose lengths take three frame lengths of the block FIR; the copies' chains
  // in opposite orders, so that the two plan different lengths at the same moment too.
  const size_t lengths[] = {300, 1100, 8200};
  std::string stages[3];
  for (int i = 0; i < 3; ++i) {
    const std::string name = i == 0 ? "CTLE" : "CTLE" + std::to_string(i + 1);
    const std::string table = dir + "/taps" + std::to_string(lengths[i]) + ".csv";
    writeTable(table, lengths[i]);
    stages[i] = " (" + name + "_PARM_TYPE CTLE_DATA_FILE) (" + name + "_PARM_FILE \"" + table +
                "\") (" + name + "_PARM_INDX 1)";
  }
  const std::string chains[2] = {
      "(copy_a (MDL_SUB_MODS \"CTLE CTLE2 CTLE3\")" + stages[0] + stages[1] + stages[2] + ")",
      "(copy_b (MDL_SUB_MODS \"CTLE3 CTLE2 CTLE\")" + stages[2] + stages[1] + stages[0] + ")"};
  const char* const paths[2] = {KORVEL_AMI_LIB, KORVEL_AMI_LIB_COPY};

  const std::string alone = round(paths, chains, false);
  ASSERT_EQ(alone.find("failed"), std::string::npos) << alone;
  ASSERT_NE(alone.find(" | "), std::string::npos) << alone;

  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  const int kMinRounds = 16;
  int rounds = 0, wrong = 0;
  std::string first;
  while (rounds < kMinRounds || std::chrono::steady_clock::now() < until) {
    const std::string got = round(paths, chains, true);
    ++rounds;
    if (got != alone && wrong++ == 0) first = got;
  }
  EXPECT_EQ(wrong, 0) << "of " << rounds << " rounds; the first: " << first
                      << "\nalone: " << alone;
  std::system(("rm -rf '" + dir + "'").c_str());
}
