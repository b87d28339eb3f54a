// Stand-in channel simulator for the model library, built for Linux and cross-built for Windows:
//   win_host run <library> <receiver library> <source folder> <dump file>
//       loads the library by path, drives fixed chains through its three entry points on
//       several channels and writes every result (return codes, impulse responses, waveforms,
//       clock times, call records) to the dump; the source folder is the project's, for its
//       data tables and examples; the working folder holds the encrypted tables table.ENS (this
//       platform's) and foreign.ENS (the other's) and receives the call records in rec/;
//   win_host load <library>
//       loads the library and unloads it again, nothing else (what loading does is watched from
//       outside: under wine, the files it opens and the text it sends to the debugger);
//   win_host compare <dump a> <dump b> [tolerance [result prefix[=tolerance]...]]
//       exit 0 when both dumps agree: the same lines and words, numbers within the tolerance
//       (default 1e-12) of their result's own scale (its largest magnitude), and lines of
//       decisions and clock times ('C') identical. Given prefixes, the tolerance is for the
//       results whose names begin with one of them (a prefix written name=t has t of its own),
//       and every other number must be the same bits. It prints the largest difference and
//       the result it is in, overall and among the results of the first tolerance.
// The Linux and Windows dumps of the same runs are compared, so every input is made with plain
// arithmetic that gives the same bits on both.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "TDynLib.h"

namespace {

typedef long (*InitFn)(double*, long, long, double, double, char*, char**, void**, char**);
typedef long (*GetWaveFn)(double*, long, double*, char**, void*);
typedef long (*CloseFn)(void*);

struct Library {
  KRV::TDynLib lib;
  InitFn init = nullptr;
  GetWaveFn getWave = nullptr;
  CloseFn close = nullptr;
  bool open(const std::string& path) {
    if (!lib.open(path, false)) return false;
    init = reinterpret_cast<InitFn>(lib.getSymbol("AMI_Init"));
    getWave = reinterpret_cast<GetWaveFn>(lib.getSymbol("AMI_GetWave"));
    close = reinterpret_cast<CloseFn>(lib.getSymbol("AMI_Close"));
    return init && getWave && close;
  }
};

const size_t kBits = 600;

// A channel: its sample interval, its impulse response in 1/s (a delay, then one-pole sections
// in cascade, y = (1 - a) x + a y; the sum times the sample interval is 1) and the wave through
// it (random NRZ of +-swing through the same sections). Made with plain arithmetic, which gives
// the same bits on every build; tests/win32/ami_x86.py makes the same channels.
struct Channel {
  const char* name;
  int spb;
  double bit;
  size_t taps;
  size_t delay;
  std::vector<double> sections;
  double swing;
  double ts() const { return bit / spb; }
};

const Channel kChannels[] = {
    {"near", 16, 100e-12, 512, 2, {0.65}, 0.5},
    {"lossy", 32, 100e-12, 1024, 12, {0.92, 0.85, 0.6}, 0.2},
    {"small", 8, 50e-12, 256, 1, {0.5, 0.3}, 0.02},
};

std::vector<double> throughSections(const Channel& c, const std::vector<double>& x) {
  std::vector<double> y(x.size(), 0.0);
  std::vector<double> state(c.sections.size(), 0.0);
  for (size_t i = 0; i < x.size(); ++i) {
    double v = i >= c.delay ? x[i - c.delay] : 0.0;
    for (size_t k = 0; k < c.sections.size(); ++k) {
      const double a = c.sections[k];
      state[k] = (1.0 - a) * v + a * state[k];
      v = state[k];
    }
    y[i] = v;
  }
  return y;
}

std::vector<double> channelImpulse(const Channel& c) {
  std::vector<double> unit(c.taps, 0.0);
  unit[0] = 1.0 / c.ts();
  return throughSections(c, unit);
}

std::vector<double> channelWave(const Channel& c) {
  std::vector<double> nrz(kBits * static_cast<size_t>(c.spb));
  unsigned state = 12345u;
  double level = c.swing;
  for (size_t i = 0; i < nrz.size(); ++i) {
    if (i % static_cast<size_t>(c.spb) == 0) {
      state = state * 1664525u + 1013904223u;
      level = (state >> 31) ? c.swing : -c.swing;
    }
    nrz[i] = level;
  }
  return throughSections(c, nrz);
}

std::string number(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%.17g", v);
  return text;
}

// The dump: one result a line, the first word its kind.
struct Dump {
  std::ofstream out;
  void line(const std::string& text) { out << text << '\n'; }
  void values(const char* tag, const std::string& name, const double* v, size_t n) {
    for (size_t i = 0; i < n; ++i) line(std::string(tag) + " " + name + " " + std::to_string(i) + " " + number(v[i]));
  }
};

// The file's lines, carriage returns dropped (Windows writes its text files with them).
std::vector<std::string> fileLines(const std::string& path, bool* found = nullptr) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (found) *found = in.is_open();
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

struct Run {
  long init = 0;
  std::string msg, paramsOut;
  std::vector<double> impulse, wave, clocks;
  std::vector<long> getWave;
};

// One model instance: AMI_Init on the channel's impulse, then its wave in blocks of the given
// size (clock arrays one entry longer than the block), then AMI_Close.
Run drive(Library& lib, const std::string& params, size_t block,
          const Channel& channel = kChannels[0]) {
  Run r;
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  r.impulse = channelImpulse(channel);
  char* out = nullptr;
  char* msg = nullptr;
  void* handle = nullptr;
  r.init = lib.init(r.impulse.data(), static_cast<long>(r.impulse.size()), 0, channel.ts(),
                    channel.bit, text.data(), &out, &handle, &msg);
  if (msg) r.msg = msg;
  if (r.init == 1) {
    r.wave = channelWave(channel);
    for (size_t start = 0; start < r.wave.size(); start += block) {
      const size_t n = std::min(block, r.wave.size() - start);
      std::vector<double> clocks(n + 1, -2.0);
      r.getWave.push_back(lib.getWave(r.wave.data() + start, static_cast<long>(n), clocks.data(),
                                      &out, handle));
      size_t used = 0;
      while (used < clocks.size() && clocks[used] != -1.0) ++used;
      r.clocks.insert(r.clocks.end(), clocks.begin(), clocks.begin() + used);
    }
  }
  if (out) r.paramsOut = out;
  if (handle) lib.close(handle);
  return r;
}

void dumpRun(Dump& d, const std::string& name, const Run& r) {
  d.line("S " + name + " init " + std::to_string(r.init));
  if (r.init != 1) d.line("# " + name + " msg: " + r.msg);
  for (size_t i = 0; i < r.getWave.size(); ++i)
    d.line("S " + name + " getwave " + std::to_string(i) + " " + std::to_string(r.getWave[i]));
  d.values("V", name + ".impulse", r.impulse.data(), r.impulse.size());
  d.values("V", name + ".wave", r.wave.data(), r.wave.size());
  d.values("C", name + ".clock", r.clocks.data(), r.clocks.size());
  d.line("S " + name + " clocks " + std::to_string(r.clocks.size()));
}

// A path as the platform's own programs write it: on Windows the drive through which wine
// shows the Unix file system, with backslashes.
std::string nativePath(const std::string& path) {
#if defined(_WIN32)
  std::string p = path;
  for (char& c : p)
    if (c == '/') c = '\\';
  return p.size() > 1 && p[0] == '\\' ? "Z:" + p : p;
#else
  return path;
#endif
}

// A clock recovery that locks within the run, and a CTLE of three poles and two zeros (GHz).
const char* const kCdr = " (CDR_PARM_DELTA 0.04) (CDR_PARM_ALPHA 0.03) (CDR_PARM_LOCK 12)"
                         " (CDR_PARM_LOCTOL 0.5) (CDR_PARM_LOCLEN 6)";
const char* const kCtle = " (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_POLE \"3 12 30\")"
                          " (CTLE_PARM_ZERO \"2 18\") (CTLE_PARM_OFST 0)";
// A peaking CTLE: 6 dB at 8 GHz, 12 GHz wide.
const char* const kPeaking = " (CTLE_PARM_TYPE CTLE_DATA_PARM) (CTLE_PARM_MODE CTLE_MODE_PASSIVE)"
                             " (CTLE_PARM_PEAK 8) (CTLE_PARM_BW 12) (CTLE_PARM_BOOST 6)"
                             " (CTLE_PARM_OFST 0)";

const char* const kRecords[] = {"ffe_Init_Inp.txt", "ffe_Init_Out.txt", "ffe_GetWave_Inp0.txt",
                                "ffe_GetWave_Out0.txt"};

// The text of a file, or empty.
std::string fileText(const std::string& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int runAll(const std::string& libPath, const std::string& rxPath, const std::string& top,
           const std::string& dumpPath) {
  for (const char* record : kRecords) std::remove((std::string("rec/") + record).c_str());
  Library lib;
  if (!lib.open(libPath)) {
    std::printf("cannot load %s: %s\n", libPath.c_str(), lib.lib.getError().c_str());
    return 1;
  }
  Dump d;
  d.out.open(dumpPath.c_str(), std::ios::out | std::ios::trunc);
  if (!d.out) return 1;
  int failures = 0;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) {
      ++failures;
      std::printf("FAIL: %s\n", what.c_str());
    }
  };

  struct Chain {
    const char* name;
    std::string params;
    size_t block;
  };
  const std::string ctleFile = nativePath(top + "/tests/stages/data/ctle_td_impulse.csv");
  // The first channel's chains.
  const Chain chains[] = {
      {"empty", "(empty)", 1000},
      {"ffe", "(ffe (MDL_SUB_MODS FFE) (FFE_PARM_TAPS -0.1,X,-0.2) (MDL_INP_SAVE rec/))", 1000},
      {"ctle_file", "(ctle_file (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_FILE) "
                    "(CTLE_PARM_FILE \"" + ctleFile + "\") (CTLE_PARM_INDX 1))", 1024},
      {"dsp", "(dsp (MDL_SUB_MODS \"DSP DSP2\") (AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_ORDER 4) "
              "(AMI_DSP_FC 3e10) (AMI_DSP2_FTTYPE FLT_TYPE_HS) (AMI_DSP2_FC 5e10) "
              "(AMI_DSP2_GAIN 5) (AMI_DSP2_SLOPE 1) (AMI_DSP2_FTFORM FLT_FORM_TRANSP2))", 500},
      {"dsp_ellipt", "(dsp_ellipt (MDL_SUB_MODS \"DSP DSP2\") (AMI_DSP_FTNAME FLT_NAME_BESSEL) "
                     "(AMI_DSP_FTTYPE FLT_TYPE_LS) (AMI_DSP_ORDER 4) (AMI_DSP_FC 1e10) "
                     "(AMI_DSP_GAIN -6) (AMI_DSP2_FTNAME FLT_NAME_ELLIPT) (AMI_DSP2_FTTYPE "
                     "FLT_TYPE_HP) (AMI_DSP2_ORDER 8) (AMI_DSP2_FC 3e10) (AMI_DSP2_RIPPLE 0.4) "
                     "(AMI_DSP2_W 0.6))", 500},
      {"vco", "(vco (MDL_SUB_MODS VCO) (VCO_PARM_KVAL 3e10) (VCO_PARM_FREQ 4e10) "
              "(VCO_PARM_INIP 0.7))", 1000},
      {"preset", "(preset (MDL_SUB_MODS FFE) (MDL_IDX_FILE table.ENS) (MDL_IDX_VALU 0))", 1000},
  };
  for (const Chain& c : chains) {
    const Run r = drive(lib, c.params, c.block);
    expect(r.init == 1, std::string(c.name) + ": AMI_Init returned 0: " + r.msg);
    for (long rc : r.getWave) expect(rc == 1, std::string(c.name) + ": AMI_GetWave returned 0");
    dumpRun(d, c.name, r);
  }

  // The chains that take a sine, cosine, exponential, power or arc tangent, on every channel:
  // the CTLE from poles and zeros, from peaking values and from a table in each format, the
  // DFE/CDR behind a CTLE, the example receiver, and the soft compression.
  const std::string tables = nativePath(top + "/tests/win/data/");
  auto table = [&](const char* file, int column) {
    return std::string(" (CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_FILE \"") + tables + file +
           "\") (CTLE_PARM_INDX " + std::to_string(column) + ")";
  };
  const std::string example = fileText(top + "/examples/rx_ctle_dfe/rx.params");
  expect(!example.empty(), "the example receiver's parameters");
  const Chain everyChannel[] = {
      {"ctle_pz", std::string("(ctle_pz (MDL_SUB_MODS CTLE)") + kCtle + ")", 777},
      {"ctle_peak", std::string("(ctle_peak (MDL_SUB_MODS CTLE)") + kPeaking + ")", 1000},
      {"ctle_mag", "(ctle_mag (MDL_SUB_MODS CTLE)" + table("ctle_formats.csv", 1) + ")", 1000},
      {"ctle_db", "(ctle_db (MDL_SUB_MODS CTLE)" + table("ctle_formats.csv", 3) + ")", 1000},
      {"ctle_reim", "(ctle_reim (MDL_SUB_MODS CTLE)" + table("ctle_formats.csv", 5) + ")", 1000},
      {"ctle_rad", "(ctle_rad (MDL_SUB_MODS CTLE)" + table("ctle_formats.csv", 7) + ")", 1000},
      {"ctle_imp", "(ctle_imp (MDL_SUB_MODS CTLE)" + table("ctle_time.csv", 1) + ")", 1000},
      {"ctle_step", "(ctle_step (MDL_SUB_MODS CTLE)" + table("ctle_time.csv", 2) + ")", 1000},
      {"dfe_cdr", std::string("(dfe_cdr (MDL_SUB_MODS \"CTLE DFE\")") + kCtle +
                      " (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.35) (DFE_PARM_NTAP 3)"
                      " (DFE_PARM_GAIN 0.01) (DFE_PARM_NAVE 4)" + kCdr + ")", 160},
      {"rx_example", example, 4096},
      {"pth", "(pth (MDL_SUB_MODS PTH) (PTH_COMP_VOLH 0.2) (PTH_COMP_VOLL -0.15) "
              "(PTH_COMP_BAND 0.15))", 1000},
  };
  for (const Channel& channel : kChannels) {
    for (const Chain& c : everyChannel) {
      const std::string name = std::string(c.name) + "/" + channel.name;
      const Run r = drive(lib, c.params, c.block, channel);
      expect(r.init == 1, name + ": AMI_Init returned 0: " + r.msg);
      for (long rc : r.getWave) expect(rc == 1, name + ": AMI_GetWave returned 0");
      dumpRun(d, name, r);
    }
  }

  // The FFE chain's call records, numbers compared like the results.
  for (const char* record : kRecords) {
    bool found = false;
    const std::vector<std::string> lines = fileLines(std::string("rec/") + record, &found);
    expect(found && !lines.empty(), std::string("call record ") + record);
    // Comment lines carry the time they were written.
    for (const std::string& line : lines)
      d.line(std::string(!line.empty() && line[0] == '#' ? "#R " : "R ") + record + " " + line);
  }

  // A table encrypted by the other platform's build does not open, and says why.
  {
    const Run r = drive(lib, "(foreign (MDL_SUB_MODS FFE) (MDL_IDX_FILE foreign.ENS) (MDL_IDX_VALU 0))",
                        1000);
    const bool says = r.msg.find("The data is encrypted in the ") != std::string::npos &&
                      r.msg.find("; this build reads only ") != std::string::npos;
    expect(r.init == 0 && says, "the other platform's table: " + std::to_string(r.init) + " " + r.msg);
    d.line("S foreign init " + std::to_string(r.init) + " says-why " + (says ? "1" : "0"));
  }

  // The proxy in front of the receiver model gives what the receiver model gives alone.
  {
    Library rx;
    expect(rx.open(rxPath), "cannot load " + rxPath);
    const std::string rxParams = "(tessaly_QN_rx (Peaking_Filter_Mode 2) (CDR_Count 40)"
                                 " (DFE_TAPS (tap1 0.05) (tap2 -0.02)))";
    const std::string proxied = "(tessaly_QN_rx (KRVPROXY_LOAD_LIBS \"" + nativePath(rxPath) +
                                "\") (Peaking_Filter_Mode 2) (CDR_Count 40)"
                                " (DFE_TAPS (tap1 0.05) (tap2 -0.02)))";
    if (rx.init) {
      const size_t block = 37 * static_cast<size_t>(kChannels[0].spb);
      const Run direct = drive(rx, rxParams, block);
      const Run viaProxy = drive(lib, proxied, block);
      expect(direct.init == 1 && viaProxy.init == 1, "receiver model: AMI_Init");
      expect(direct.impulse == viaProxy.impulse, "proxy: impulse response differs");
      expect(direct.wave == viaProxy.wave, "proxy: waveform differs");
      expect(direct.clocks == viaProxy.clocks, "proxy: clock times differ");
      expect(direct.getWave == viaProxy.getWave, "proxy: AMI_GetWave results differ");
      expect(direct.paramsOut == viaProxy.paramsOut,
             "proxy: parameters out '" + viaProxy.paramsOut + "', alone '" + direct.paramsOut + "'");
      dumpRun(d, "proxy", viaProxy);
      d.line("# proxy out " + viaProxy.paramsOut);
    }
  }
#if defined(_WIN32)
  // A user command named *.BAT, in any case, runs through CMD /C.
  {
    std::remove("bat_ran.txt");
    std::ofstream("mark.bat") << "@echo ran> bat_ran.txt\r\n";
    const Run r = drive(lib, "(bat (IBISAMI_PROXY_TYPE replay) (KRVPROXY_INIT_CALL mark.Bat))", 1000);
    bool ran = false;
    const std::vector<std::string> lines = fileLines("bat_ran.txt", &ran);
    expect(r.init == 1 && ran && !lines.empty() && lines[0] == "ran",
           "the .BAT command did not run: " + r.msg);
  }
#endif
  std::printf("%d failures\n", failures);
  return failures == 0 ? 0 : 1;
}

bool isNumber(const std::string& word, double& value) {
  char* end = nullptr;
  value = std::strtod(word.c_str(), &end);
  return !word.empty() && end && *end == '\0';
}

std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> w;
  std::string s;
  while (in >> s) w.push_back(s);
  return w;
}

// The scale of each result: the largest magnitude among the numbers of the lines that share
// its first two words (one impulse response, one waveform, one record). Impulse responses in 1/s
// reach 1e10 while their tails round to noise, so differences count against that scale. A
// value line's sample index is not one of its numbers.
std::map<std::string, double> scales(const std::vector<std::string>& lines) {
  std::map<std::string, double> scale;
  for (const std::string& line : lines) {
    const std::vector<std::string> w = words(line);
    if (w.size() < 2) continue;
    double& s = scale[w[0] + " " + w[1]];
    const bool indexed = (w[0] == "V" || w[0] == "C") && w.size() == 4;
    for (size_t k = indexed ? 3 : 2; k < w.size(); ++k) {
      double v;
      if (isNumber(w[k], v)) s = std::fmax(s, std::fabs(v));
    }
  }
  return scale;
}

int compare(const std::string& a, const std::string& b, double tolerance,
            const std::vector<std::string>& prefixes) {
  bool foundA = false, foundB = false;
  const std::vector<std::string> la = fileLines(a, &foundA), lb = fileLines(b, &foundB);
  if (!foundA || !foundB || la.empty()) {
    std::printf("missing or empty dump\n");
    return 1;
  }
  if (la.size() != lb.size()) {
    std::printf("%zu lines against %zu\n", la.size(), lb.size());
    return 1;
  }
  const std::map<std::string, double> scale = scales(la);
  int differences = 0;
  double worst = 0.0, worstFirst = 0.0;
  std::string worstResult = "none", worstFirstResult = "none";
  for (size_t i = 0; i < la.size(); ++i) {
    if (!la[i].empty() && la[i][0] == '#') continue;  // notes: paths and texts of the platform
    const std::vector<std::string> wa = words(la[i]), wb = words(lb[i]);
    bool same = wa.size() == wb.size();
    // A result of zeros only has no scale: any difference in it counts as infinite.
    const double unit = wa.size() < 2 ? 1.0 : scale.at(wa[0] + " " + wa[1]);
    bool tolerated = prefixes.empty();
    double bound = tolerance;
    for (const std::string& given : prefixes) {
      const size_t eq = given.find('=');
      const std::string p = given.substr(0, eq);
      if (wa.size() >= 2 && wa[1].compare(0, p.size(), p) == 0) {
        tolerated = true;
        if (eq != std::string::npos) bound = std::atof(given.c_str() + eq + 1);
        break;
      }
    }
    for (size_t k = 0; same && k < wa.size(); ++k) {
      double x, y;
      if (wa[k] == wb[k]) continue;
      if (la[i][0] == 'C' || !isNumber(wa[k], x) || !isNumber(wb[k], y)) {
        same = false;
        continue;
      }
      const double delta = std::fabs(x - y);
      const double diff = delta == 0.0 ? 0.0 : unit > 0.0 ? delta / unit : HUGE_VAL;
      if (diff > worst) {
        worst = diff;
        worstResult = wa[1];
      }
      if (bound == tolerance && diff > worstFirst) {
        worstFirst = diff;
        worstFirstResult = wa[1];
      }
      if (!tolerated || !(diff <= bound)) same = false;
    }
    if (!same && ++differences <= 20)
      std::printf("line %zu:\n  %s\n  %s\n", i + 1, la[i].c_str(), lb[i].c_str());
  }
  std::printf("%zu lines, %d differ; largest difference %.3g of its result's scale (%s); "
              "within the first tolerance's results %.3g (%s)\n",
              la.size(), differences, worst, worstResult.c_str(), worstFirst,
              worstFirstResult.c_str());
  return differences == 0 ? 0 : 1;
}

}  // namespace

int loadOnly(const std::string& path) {
  Library lib;
  if (!lib.open(path)) {
    std::printf("cannot load %s: %s\n", path.c_str(), lib.lib.getError().c_str());
    return 1;
  }
  std::printf("loaded %s\n", path.c_str());
  return lib.lib.close() ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "run") == 0) return runAll(argv[2], argv[3], argv[4], argv[5]);
  if (argc == 3 && std::strcmp(argv[1], "load") == 0) return loadOnly(argv[2]);
  if (argc >= 4 && std::strcmp(argv[1], "compare") == 0)
    return compare(argv[2], argv[3], argc >= 5 ? std::atof(argv[4]) : 1e-12,
                   std::vector<std::string>(argv + std::min(argc, 5), argv + argc));
  std::printf("usage: win_host run <library> <receiver library> <source folder> <dump>\n"
              "       win_host load <library>\n"
              "       win_host compare <dump a> <dump b> [tolerance [result prefix[=t]...]]\n");
  return 2;
}
