// One fuzz input is what a simulator and a model maker hand the library: a parameter string,
// then optionally files it may name, each after a line "#@<file name>", and host values after
// "#@host" (sample interval, bit time, impulse rows, block samples, aggressors). The input runs
// through AMI_Init, one AMI_GetWave and AMI_Close as a host drives them, in an emptied run
// folder, with the host's arrays fenced by guard values.
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "FuzzSandbox.h"
#include "KRVAMIEntry.h"
#include "TEncDecUtil.h"
#include "TLogger.h"
#include "TRawWriter.h"
#include "TWfmMemory.h"

extern char** environ;

namespace {

const char* const PASS_PHRASE = "fuzz-9chr";  // the data files' phrase is 9 characters
const char* const SECTION = "\n#@";
const size_t GUARD = 16;
const double FENCE = -7.0e300;  // a value no model writes

struct Host {
  double dt = 6.25e-12, bit = 100e-12;
  long rows = 128, block = 512, aggressors = 1;
};

struct Setup {
  std::string home;  // where the program was started: where the run returns to
  std::string scratch, fixed, run;
  std::string wrapped;   // the model a proxy may load
  std::string encTable;  // an encrypted preset table, made once
};

Setup sSetup;
bool sVerbose = false;  // each run's results on standard output, with the library's lines

// Files that every run folder holds, links to what the program made once.
const char* const LINKS[] = {"wrapped.so", "wrapped_LX64.so", "spicesim", "hspicesim"};

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::trunc);
  out << text;
}

void need(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz set-up: %s\n", what.c_str());
  std::exit(2);
}

std::string realPath(const std::string& path) {
  char buf[PATH_MAX];
  need(realpath(path.c_str(), buf) != nullptr, "cannot resolve " + path);
  return buf;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW* ftw) {
  if (ftw->level > 0) std::remove(path);
  return 0;
}

void emptyFolder(const std::string& dir) {
  nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

void removeScratch() {
  FuzzSandbox::setActive(false);
  if (sSetup.scratch.empty()) return;
  emptyFolder(sSetup.scratch);
  rmdir(sSetup.scratch.c_str());
}

// Proxy keys may come from the environment, and the data files' phrase does.
void settleEnvironment() {
  std::vector<std::string> drop;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    const std::string name = entry.substr(0, entry.find('='));
    if (name.compare(0, 9, "KRVPROXY_") == 0 || name.compare(0, 7, "KORVEL_") == 0 ||
        name.compare(0, 8, "IBISAMI_") == 0)
      drop.push_back(name);
  }
  for (const std::string& name : drop) unsetenv(name.c_str());
  setenv(KRV::TEncDecUtil::sPassPhraseVar, PASS_PHRASE, 1);
}

// The library's temporary files go to the run folder while an input runs; the fuzzer's own
// (fork mode keeps its work there) stay where they were.
class TempFolder {
public:
  explicit TempFolder(const std::string& dir) {
    const char* old = std::getenv("TMPDIR");
    mHad = old != nullptr;
    if (old) mOld = old;
    setenv("TMPDIR", dir.c_str(), 1);
  }
  ~TempFolder() {
    if (mHad) setenv("TMPDIR", mOld.c_str(), 1);
    else unsetenv("TMPDIR");
  }

private:
  bool mHad;
  std::string mOld;
};

// A simulator's default output: two differential nodes over a microsecond.
void writeSimOutput(const std::string& path) {
  std::vector<double> t = {0.0, 0.5e-6, 1e-6}, p = {0.1, 0.3, -0.2}, n = {0.0, 0.0, 0.0};
  KRV::TWfmMemory<double*> wave(nullptr);
  wave.mNumPnts = 3;
  wave.mXData = t.data();
  wave.mXName = "time";
  wave.addWvmData(p.data(), "v(outp)");
  wave.addWvmData(n.data(), "v(outn)");
  need(KRV::TRawWriter().writeData(&wave, path), "cannot write " + path);
}

// Stand-ins for ngspice and HSPICE: they never read the deck, only copy an output into the run
// folder (the input's own when it has one), so no input runs a simulator on text it made.
void writeSimulators() {
  const std::string check =
      "case \"$4\" in *..*) exit 2;; '" + sSetup.run + "'/*) ;; /*) exit 2;; esac\n";
  writeFile(sSetup.fixed + "/spicesim",
            "#!/bin/sh\n" + check + "[ -f sim.raw ] && exec cp sim.raw \"$4\"\nexec cp '" +
                sSetup.fixed + "/default.raw' \"$4\"\n");
  writeFile(sSetup.fixed + "/hspicesim",
            "#!/bin/sh\n" + check + "[ -f sim.tr0 ] || exit 1\nexec cp sim.tr0 \"$4.tr0\"\n");
  chmod((sSetup.fixed + "/spicesim").c_str(), 0700);
  chmod((sSetup.fixed + "/hspicesim").c_str(), 0700);
  writeSimOutput(sSetup.fixed + "/default.raw");
}

// Findings are written while an input runs, that is inside the run folder: the fuzzer's
// artifact prefix must name a folder of its own, absolute. Without one, findings go to the
// folder the program was started in.
std::vector<std::string> artifactDirs(int* argc, char*** argv) {
  static std::vector<std::string> args;
  static std::vector<char*> ptrs;
  std::vector<std::string> dirs;
  bool given = false;
  args.assign(*argv, *argv + *argc);
  for (std::string& a : args) {
    for (const char* flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
      const size_t n = std::strlen(flag);
      if (a.compare(0, n, flag) != 0) continue;
      given = true;
      if (a.size() > n && a[n] != '/') a.insert(n, sSetup.home + "/");
      const size_t cut = a.rfind('/');
      dirs.push_back(a.substr(n, cut - n));
    }
  }
  if (!given) {
    args.push_back("-artifact_prefix=" + sSetup.home + "/");
    dirs.push_back(sSetup.home);
  }
  ptrs.clear();
  for (std::string& a : args) ptrs.push_back(&a[0]);
  ptrs.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = ptrs.data();
  for (std::string& d : dirs) {
    char buf[PATH_MAX];
    if (realpath(d.c_str(), buf)) d = buf;
  }
  return dirs;
}

// The input in its parts; false when it names a file or a place the run must not touch.
struct Input {
  std::string params;
  std::vector<std::pair<std::string, std::string>> files;
  Host host;
};

bool binaryFile(const std::string& name) {
  const size_t n = name.size();
  return n > 4 && (name.compare(n - 4, 4, ".raw") == 0 || name.compare(n - 4, 4, ".tr0") == 0);
}

// A path can only leave the run folder by starting at the root, going up, or through '\',
// which the library reads as '/': a '/' must follow a name character.
bool staysInside(const std::string& text) {
  if (text.find('\\') != std::string::npos || text.find("..") != std::string::npos) return false;
  for (size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1)) {
    const unsigned char c = at ? static_cast<unsigned char>(text[at - 1]) : ' ';
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
  }
  return true;
}

bool fileName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '.') return false;
  for (const char* link : LINKS)
    if (name == link) return false;
  return true;
}

double number(std::istringstream& in, double fallback) {
  std::string word;
  if (!(in >> word)) return fallback;
  char* end = nullptr;
  const double v = std::strtod(word.c_str(), &end);
  return end != word.c_str() && std::isfinite(v) ? v : fallback;
}

Host hostValues(const std::string& text) {
  Host h;
  std::istringstream in(text);
  h.dt = std::min(1e-6, std::max(1e-15, number(in, h.dt)));
  h.bit = std::min(1e-3, std::max(1e-15, number(in, h.bit)));
  h.rows = static_cast<long>(std::min(2048.0, std::max(1.0, number(in, h.rows))));
  h.block = static_cast<long>(std::min(4096.0, std::max(0.0, number(in, h.block))));
  h.aggressors = static_cast<long>(std::min(3.0, std::max(0.0, number(in, h.aggressors))));
  return h;
}

bool split(const std::string& data, Input& in) {
  size_t at = data.find(SECTION);
  in.params = data.substr(0, at);
  if (!staysInside(in.params)) return false;
  while (at != std::string::npos) {
    const size_t nameAt = at + std::strlen(SECTION);
    const size_t eol = data.find('\n', nameAt);
    const std::string name = data.substr(nameAt, eol == std::string::npos ? eol : eol - nameAt);
    at = eol == std::string::npos ? eol : data.find(SECTION, eol);
    const size_t from = eol == std::string::npos ? data.size() : eol + 1;
    const std::string body = data.substr(from, at == std::string::npos ? at : at - from);
    if (name == "host") {
      in.host = hostValues(body);
      continue;
    }
    if (!fileName(name) || (!binaryFile(name) && !staysInside(body))) return false;
    in.files.emplace_back(name, body);
  }
  return true;
}

void prepareRun(const Input& in) {
  emptyFolder(sSetup.run);
  symlink(sSetup.wrapped.c_str(), (sSetup.run + "/wrapped.so").c_str());
  symlink(sSetup.wrapped.c_str(), (sSetup.run + "/wrapped_LX64.so").c_str());
  symlink((sSetup.fixed + "/spicesim").c_str(), (sSetup.run + "/spicesim").c_str());
  symlink((sSetup.fixed + "/hspicesim").c_str(), (sSetup.run + "/hspicesim").c_str());
  writeFile(sSetup.run + "/presets.ENS", sSetup.encTable);
  for (const auto& f : in.files) writeFile(sSetup.run + "/" + f.first, f.second);
}

// A host's array with guard values after its end.
struct Fenced {
  std::vector<double> data;
  size_t size;
  explicit Fenced(size_t n) : data(n + GUARD, FENCE), size(n) {}
  double* get() { return data.data(); }
  bool intact() const {
    for (size_t k = size; k < data.size(); ++k)
      if (data[k] != FENCE) return false;
    return true;
  }
};

void fenceBroken(const char* what) {
  std::fprintf(stderr, "fuzz: the library wrote past the end of %s\n", what);
  std::abort();
}

// A call that succeeds hands back numbers, whatever the values it was given: a NaN or an
// infinity in the host's array is a plainly wrong result. Clock times are checked up to the
// list's closing -1.
void checkFinite(const Fenced& a, const char* what, bool clockList = false) {
  for (size_t k = 0; k < a.size; ++k) {
    if (clockList && a.data[k] == -1.0) return;
    if (!std::isfinite(a.data[k])) {
      std::fprintf(stderr, "fuzz: %s holds %g at %zu after a call that succeeded\n", what,
                   a.data[k], k);
      std::abort();
    }
  }
}

void touch(const char* text) {
  if (text) {
    volatile size_t n = std::strlen(text);
    (void)n;
  }
}

void run(const Input& in) {
  const Host& h = in.host;
  const size_t cols = static_cast<size_t>(h.aggressors) + 1, rows = static_cast<size_t>(h.rows);
  // A first-order channel in 1/s, settling in about two bits; aggressors are weaker copies.
  Fenced impulse(rows * cols);
  const double a = std::exp(-h.dt / (0.5 * h.bit));
  for (size_t c = 0; c < cols; ++c)
    for (size_t k = 0; k < rows; ++k)
      impulse.data[c * rows + k] = (c ? 0.1 / c : 1.0) * (1.0 - a) / h.dt * std::pow(a, k);

  // PRBS-7 bits through the victim taps.
  Fenced wave(static_cast<size_t>(h.block));
  const long perBit = std::max(1L, std::lround(h.bit / h.dt));
  unsigned state = 0x7f;
  std::vector<double> nrz(wave.size);
  for (size_t n = 0; n < nrz.size(); ++n) {
    if (n % perBit == 0) state = ((state << 1) | (((state >> 6) ^ (state >> 5)) & 1u)) & 0x7fu;
    nrz[n] = state & 1u ? 0.5 : -0.5;
  }
  const size_t taps = std::min<size_t>(rows, 256);
  for (size_t n = 0; n < nrz.size(); ++n) {
    double y = 0.0;
    for (size_t k = 0; k < taps && k <= n; ++k) y += impulse.data[k] * h.dt * nrz[n - k];
    wave.data[n] = y;
  }
  // One entry per bit plus a few, as hosts allot (no more bits than samples: a bit time below
  // the sample interval is refused at AMI_Init).
  const double bits = std::ceil(static_cast<double>(h.block) * h.dt / h.bit);
  Fenced clocks(static_cast<size_t>(std::min(bits, static_cast<double>(wave.size))) + 8);

  std::vector<char> params(in.params.begin(), in.params.end());
  params.push_back('\0');
  char* paramsOut = nullptr;
  char* msg = nullptr;
  void* handle = nullptr;

  need(chdir(sSetup.run.c_str()) == 0, "cannot enter " + sSetup.run);
  TempFolder temp(sSetup.run);
  FuzzSandbox::setActive(true);
  const long ok = AMI_Init(impulse.get(), h.rows, h.aggressors, h.dt, h.bit, params.data(),
                           &paramsOut, &handle, &msg);
  touch(msg);
  touch(paramsOut);
  if (!impulse.intact()) fenceBroken("the impulse matrix");
  if (ok == 1) checkFinite(impulse, "the impulse matrix");
  long waved = -1, closed = -1;
  if (ok == 1 && handle) {
    paramsOut = nullptr;
    waved = AMI_GetWave(wave.get(), h.block, clocks.get(), &paramsOut, handle);
    touch(paramsOut);
    if (!wave.intact()) fenceBroken("the wave");
    if (waved == 1) checkFinite(wave, "the wave");
    if (!clocks.intact()) fenceBroken("clock_times");
    if (waved == 1) checkFinite(clocks, "clock_times", true);
  }
  if (handle) closed = AMI_Close(handle);
  if (sVerbose)
    std::printf("fuzz: AMI_Init %ld, AMI_GetWave %ld, AMI_Close %ld\n", ok, waved, closed);
  FuzzSandbox::setActive(false);
  need(chdir(sSetup.home.c_str()) == 0, "cannot return to " + sSetup.home);
  // A log file a proxy asked for would outlive the run folder.
  KRV::TLogger::getInstance()->setLogFile(static_cast<std::ofstream*>(nullptr));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  sVerbose = std::getenv("KORVEL_FUZZ_VERBOSE") != nullptr;
  if (sVerbose) {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
  } else {
    // The banner, the logger's echo and its fatal lines of every run would bury the fuzzer's
    // own report, which goes to the C stream stderr like the sanitizers'.
    std::fflush(stdout);
    need(std::freopen("/dev/null", "w", stdout) != nullptr, "cannot silence standard output");
    static std::ofstream nowhere;
    std::cerr.rdbuf(nowhere.rdbuf());
  }
  char buf[PATH_MAX];
  need(getcwd(buf, sizeof buf) != nullptr, "no current folder");
  sSetup.home = buf;
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/korvel-fuzz-XXXXXX";
  need(mkdtemp(&templ[0]) != nullptr, "cannot make a scratch folder in " + templ);
  sSetup.scratch = realPath(templ);
  sSetup.fixed = sSetup.scratch + "/fixed";
  sSetup.run = sSetup.scratch + "/run";
  need(mkdir(sSetup.fixed.c_str(), 0700) == 0 && mkdir(sSetup.run.c_str(), 0700) == 0,
       "cannot make the scratch folders");
  std::atexit(removeScratch);
  settleEnvironment();
  writeSimulators();
  sSetup.encTable = KRV::TEncDecUtil::encryptStrToStr(
      "FFE_PARM_TAPS,DFE_PARM_LEVEL,CTLE_PARM_OFST\n0.9 -0.1,0.3,0\n-0.05 0.75 -0.2,0.25,1\n",
      PASS_PHRASE);

  FuzzSandbox::Rules rules;
  rules.runDir = sSetup.run;
  rules.readOnlyNames.assign(std::begin(LINKS), std::end(LINKS));
  sSetup.wrapped = realPath(WRAPPED_MODEL);
  rules.libraries = {sSetup.wrapped};
  rules.commands = {"true", "false"};
  rules.simulators = {"./spicesim", "./hspicesim"};
  rules.outputDirs = artifactDirs(argc, argv);
  FuzzSandbox::setRules(rules);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in;
  if (!split(std::string(reinterpret_cast<const char*>(data), size), in)) return -1;
  prepareRun(in);
  run(in);
  emptyFolder(sSetup.run);
  return 0;
}
