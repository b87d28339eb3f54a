// Prints what the library computes, one line per item (a name and a hash of the bits), for
// FirProcessorsTest, which runs it on this processor, on emulated ones and with glibc's
// processor-specific code switched off, and compares the lines. Mode "fir" (the default): the
// block FIR and chains with long filters; mode "stages": the mathematical functions of the
// library and chains of every stage that computes with them. Inputs are made by integer
// arithmetic and the four basic operations only, so that they are the same bits wherever the
// probe runs. The first argument is a folder for the chains' data files.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "KRVAMIEntry.h"
#include "TFIRBlock.h"
#include "TFIRTransform.h"
#include "TMath.h"

using namespace KRV;

namespace {

typedef std::vector<double> Vec;

FILE* gLines = stdout;  // the lines; stdout itself gets the banners of AMI_Init

struct Hash {
  uint64_t h = 1469598103934665603ull;
  void add(double v) {
    uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    for (int i = 0; i < 8; ++i) h = (h ^ ((b >> (8 * i)) & 0xffu)) * 1099511628211ull;
  }
  void add(const double* v, size_t n) {
    for (size_t i = 0; i < n; ++i) add(v[i]);
  }
};

void print(const std::string& name, const Hash& hash) {
  std::fprintf(gLines, "%s %016llx\n", name.c_str(), static_cast<unsigned long long>(hash.h));
}

// Uniform values in [-0.5, 0.5) from the generator's integers.
Vec noise(size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  Vec v(n);
  for (double& d : v) d = static_cast<double>(rng() >> 11) * (1.0 / 9007199254740992.0) - 0.5;
  return v;
}

// A response that decays over its length.
Vec decaying(size_t n, unsigned seed) {
  Vec h = noise(n, seed);
  for (size_t i = 0; i < n; ++i) {
    const double d = 1.0 + 3.0 * static_cast<double>(i) / static_cast<double>(n);
    h[i] /= d * d;
  }
  return h;
}

void transforms() {
  for (size_t frame = 2; frame <= 2048; frame *= 2) {
    const size_t bins = TFIRTransform::bins(frame);
    TFIRTransform fft(frame);
    TFIRTransform::Buffer freq(2 * bins), out(2 * frame);
    const Vec x = noise(frame, static_cast<unsigned>(frame));
    fft.forward(x.data(), frame, freq.data());
    Hash hash;
    hash.add(freq.data(), frame + 1);
    hash.add(freq.data() + bins, frame + 1);
    fft.inverse(freq.data(), out.data());
    hash.add(out.data(), 2 * frame);
    print("transform/" + std::to_string(frame), hash);
  }
}

// Each path of the engine, cut into blocks of 37 samples, from a steady start.
void engines() {
  const size_t frames[] = {0, 8, 64, 256, 512, 1024, 2048};
  for (size_t frame : frames) {
    const size_t taps = frame == 0 ? 200 : 3 * frame + 5;
    const Vec h = decaying(taps, static_cast<unsigned>(taps));
    Vec x = noise(4 * taps + 4 * frame + 1000, 11);
    TFIRBlock fir;
    fir.forceFrame(frame);
    fir.start(h, x[0]);
    for (size_t at = 0; at < x.size(); at += 37)
      fir.process(x.data() + at, std::min<size_t>(37, x.size() - at));
    Hash hash;
    hash.add(x.data(), x.size());
    print("engine/" + std::to_string(frame) + "/" + std::to_string(taps), hash);
  }
  // The direct path's other ways through its kernels: responses shorter and longer than the
  // accumulators' stagger, blocks that end inside and after a group of outputs, and long ones.
  for (size_t taps : {3, 29, 57, 259}) {
    const Vec h = decaying(taps, static_cast<unsigned>(taps) + 7);
    Vec x = noise(20000, 13);
    TFIRBlock fir;
    fir.forceFrame(0);
    fir.start(h, x[0]);
    const size_t cuts[] = {1, 63, 65, 129, 4000};
    size_t at = 0;
    for (size_t c = 0; at < x.size(); ++c) {
      const size_t n = std::min<size_t>(cuts[c % 5], x.size() - at);
      fir.process(x.data() + at, n);
      at += n;
    }
    Hash hash;
    hash.add(x.data(), x.size());
    print("direct/" + std::to_string(taps), hash);
  }
}

// A PRBS-7 wave through a one-pole channel, spb samples per bit, and the host's channel.
Vec prbsWave(int bits, int spb) {
  Vec wave(static_cast<size_t>(bits * spb));
  uint32_t state = 0x7f;
  double y = 0.0;
  for (int b = 0; b < bits; ++b) {
    const uint32_t bitv = ((state >> 6) ^ (state >> 5)) & 1u;
    state = ((state << 1) | bitv) & 0x7fu;
    for (int s = 0; s < spb; ++s) {
      y = 0.9 * y + 0.1 * (bitv ? 0.5 : -0.5);
      wave[static_cast<size_t>(b * spb + s)] = y;
    }
  }
  return wave;
}

Vec hostImpulse() {
  Vec impulse(1024, 0.0);
  for (size_t i = 0; i < impulse.size(); ++i) impulse[i] = 1e10 / ((1.0 + 0.1 * i) * (1.0 + 0.1 * i));
  return impulse;
}

// AMI_Init of a model on the host's channel, which it changes in place: its handle, or null
// (with a line that says so, named by label) when the model refuses.
void* initModel(const std::string& params, Vec& matrix, double ts, double bit,
                const std::string& label) {
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  void* handle = nullptr;
  char* out = nullptr;
  char* msg = nullptr;
  if (AMI_Init(matrix.data(), static_cast<long>(matrix.size()), 0, ts, bit, text.data(), &out,
               &handle, &msg) == 1)
    return handle;
  std::fprintf(gLines, "%s failed: %s\n", label.c_str(), msg ? msg : "");
  return nullptr;
}

// The impulse response a model's AMI_Init gives back, added to the hash; false when the model
// refuses.
bool initInto(const std::string& params, const Vec& impulse, double ts, double bit, Hash& hash) {
  Vec matrix(impulse);
  void* handle = initModel(params, matrix, ts, bit, params);
  if (!handle) return false;
  hash.add(matrix.data(), matrix.size());
  AMI_Close(handle);
  return true;
}

// One model through AMI_Init and AMI_GetWave in blocks of cut samples: the lines name/init
// (the impulse response it gives back) and name/getwave (waveform and clock times).
void runChain(const std::string& params, const Vec& impulse, const Vec& wave, double ts,
              double bit, int spb, size_t cut) {
  const std::string name = params.substr(1, params.find(' ') - 1);
  Vec matrix(impulse);
  void* handle = initModel(params, matrix, ts, bit, name);
  if (!handle) return;
  char* out = nullptr;
  Hash init, run;
  init.add(matrix.data(), matrix.size());
  Vec block;
  for (size_t at = 0; at < wave.size(); at += cut) {
    const size_t n = std::min(cut, wave.size() - at);
    block.assign(wave.begin() + static_cast<long>(at), wave.begin() + static_cast<long>(at + n));
    Vec clocks(n / static_cast<size_t>(spb) + 8, -2.0);
    if (AMI_GetWave(block.data(), static_cast<long>(n), clocks.data(), &out, handle) != 1) {
      std::fprintf(gLines, "%s GetWave failed\n", name.c_str());
      break;
    }
    run.add(block.data(), n);
    for (double c : clocks) {
      run.add(c);
      if (c == -1.0) break;
    }
  }
  AMI_Close(handle);
  print(name + "/init", init);
  print(name + "/getwave", run);
}

const char* const kDfe =
    " (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.3) (DFE_PARM_NTAP 4) (DFE_PARM_GAIN 0.05)"
    " (DFE_PARM_NAVE 16) (CDR_PARM_DELTA 0.2) (CDR_PARM_ALPHA 0.02) (CDR_PARM_LOCK 64)"
    " (CDR_PARM_LOCTOL 0.5) (CDR_PARM_LOCLEN 16)";

// A long CTLE response given as a table of taps (no design arithmetic of the C library's
// functions behind it), in a linear chain at AMI_Init and before a DFE with clock recovery.
void chains(const std::string& folder) {
  const double ts = 3.125e-12, bit = 100e-12;
  const int spb = 32;
  const size_t taps = 3000;  // framed
  Vec h = decaying(taps, 5);
  h[0] += 20.0;
  const std::string table = folder + "/probe_ctle.csv";
  {
    std::ofstream out(table);
    out << "time,taps\n";
    char line[64];
    for (size_t i = 0; i < taps; ++i) {
      std::snprintf(line, sizeof line, "%.17g,%.17g\n", static_cast<double>(i) * ts, h[i] * 0.05);
      out << line;
    }
  }
  const std::string ctle = " (CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_FILE \"" + table +
                           "\") (CTLE_PARM_INDX 1)";
  const std::string models[] = {
      "(probe_lin (MDL_SUB_MODS \"FFE CTLE\") (FFE_PARM_TAPS \"-0.05 X -0.2\")" + ctle + ")",
      "(probe_rx (MDL_SUB_MODS \"CTLE DFE\")" + ctle + kDfe + ")"};
  const Vec impulse = hostImpulse();
  const Vec wave = prbsWave(1500, spb);
  for (const std::string& params : models) runChain(params, impulse, wave, ts, bit, spb, 1000);
}

// Arguments from lo to hi in n steps, made by the basic operations.
Vec grid(double lo, double hi, int n) {
  Vec v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = lo + (hi - lo) * (static_cast<double>(i) / (n - 1));
  return v;
}

// glibc's own functions, which pick their code by the processor (not compared: it tells that
// the runs took different code).
void libm() {
  Hash h;
  for (double x : grid(-40.0, 40.0, 4001)) {
    h.add(std::sin(x));
    h.add(std::exp(x));
    h.add(std::log(x + 41.0));
    h.add(std::pow(x + 41.0, 0.37));
    h.add(std::atan2(x, 3.0));
  }
  std::fprintf(gLines, "libm %016llx\n", static_cast<unsigned long long>(h.h));
}

// Each function of the library's mathematics on arguments across its range, a line each.
void functions() {
  typedef TMath::Complex C;
  const Vec wide = grid(-1e3, 1e3, 4001);
  const Vec expo = grid(-700.0, 700.0, 4001), hyper = grid(-30.0, 30.0, 2001);
  const Vec pos = grid(1e-300, 1e300, 1001), near1 = grid(1e-6, 100.0, 4001);
  const Vec huge = {1e10, -3.5e15, 1e22, 2.5e300, 6.283185307179586, 3.141592653589793};
  const auto line = [](const char* name, const Vec& xs, double (*f)(double)) {
    Hash h;
    for (double x : xs) h.add(f(x));
    print(std::string("math/") + name, h);
  };
  for (const Vec* xs : {&wide, &huge}) {
    const std::string tag = xs == &huge ? "_large" : "";
    line(("sin" + tag).c_str(), *xs, TMath::sin);
    line(("cos" + tag).c_str(), *xs, TMath::cos);
    line(("tan" + tag).c_str(), *xs, TMath::tan);
    Hash h;
    for (double x : *xs) {
      double s, c;
      TMath::sincos(x, s, c);
      h.add(s);
      h.add(c);
    }
    print("math/sincos" + tag, h);
  }
  line("atan", wide, TMath::atan);
  line("sinh", hyper, TMath::sinh);
  line("cosh", hyper, TMath::cosh);
  line("exp", expo, TMath::exp);
  line("log", near1, TMath::log);
  line("log_wide", pos, TMath::log);
  line("log10", near1, TMath::log10);
  const Vec y = grid(-20.0, 20.0, 21), x = grid(-3.0, 3.0, 101);
  Hash pw, at, hy, ab, ar, po, ex, sq, sh;
  for (double b : grid(1e-6, 100.0, 201))
    for (double e : y) pw.add(TMath::pow(b, e * 0.37));
  for (double u : x)
    for (double v : x) {
      at.add(TMath::atan2(u, v));
      hy.add(TMath::hypot(u, v));
      const C z(u, v);
      ab.add(TMath::abs(z));
      ar.add(TMath::arg(z));
      const C p = TMath::polar(1.5, u * v);
      po.add(p.real());
      po.add(p.imag());
      const C e = TMath::exp(z * 10.0);
      ex.add(e.real());
      ex.add(e.imag());
      const C r = TMath::sqrt(z);
      sq.add(r.real());
      sq.add(r.imag());
      const C s = TMath::sinh(z * 5.0);
      sh.add(s.real());
      sh.add(s.imag());
    }
  print("math/pow", pw);
  print("math/atan2", at);
  print("math/hypot", hy);
  print("math/cabs", ab);
  print("math/carg", ar);
  print("math/cpolar", po);
  print("math/cexp", ex);
  print("math/csqrt", sq);
  print("math/csinh", sh);
}

// A frequency-domain CTLE table in dB and degrees, as a measurement gives one.
std::string writeFreqTable(const std::string& folder) {
  const std::string path = folder + "/probe_ctle_fd.csv";
  std::ofstream out(path);
  out << "freq,db,deg\n";
  char line[96];
  for (int i = 0; i < 700; ++i) {
    const double f = 5e7 * i, g = f * 1e-9;
    // A shape in the basic operations: the level rises to a peak near 7 GHz, then falls.
    const double db = -1.0 + 12.0 * g * g / (49.0 + g * g) - 20.0 * g * g / (900.0 + g * g);
    const double deg = -90.0 * g / (10.0 + g);
    std::snprintf(line, sizeof line, "%.17g,%.17g,%.17g\n", f, db, deg);
    out << line;
  }
  return path;
}

// glibc's processor-specific functions differ from its plain ones in about one argument of a
// thousand, which a single design may miss: the filter stage over every family and type at
// several orders and frequencies (a line per family), and CTLEs from several poles and zeros.
void sweeps() {
  const double ts = 3.125e-12, bit = 100e-12;
  const Vec impulse = hostImpulse();
  struct Family {
    const char* name;
    std::vector<const char*> types;
    const char* extra;  // the family's own values
  };
  const Family families[] = {
      {"FLT_NAME_BUTTER", {"LP", "HP", "BP", "BG", "LS", "HS", "BS"}, ""},
      {"FLT_NAME_CHEBY1", {"LP", "HP", "BP", "BG", "LS", "HS", "BS"}, " (AMI_DSP_RIPPLE 0.5)"},
      {"FLT_NAME_CHEBY2", {"LP", "HP", "BP", "BG", "LS", "HS", "BS"}, " (AMI_DSP_STOP 30)"},
      {"FLT_NAME_ELLIPT", {"LP", "HP", "BP", "BG"}, " (AMI_DSP_RIPPLE 0.4) (AMI_DSP_W 0.6)"},
      {"FLT_NAME_BESSEL", {"LP", "HP", "BP", "BG", "LS"}, ""},
      {"FLT_NAME_LEGEND", {"LP", "HP", "BP", "BG"}, ""},
      {"FLT_NAME_BIQUAD", {"LP", "HP", "BP", "BG", "LS", "HS", "BS"}, ""}};
  char values[256];
  for (const Family& f : families) {
    const bool biquad = std::strcmp(f.name, "FLT_NAME_BIQUAD") == 0;
    Hash hash;
    bool ok = true;
    for (const char* type : f.types) {
      const std::string t = type;
      const bool band = t == "BP" || t == "BG" || t == "BS", shelf = t == "LS" || t == "HS" || t == "BS";
      for (int order : {3, 8}) {
        if (biquad && order != 3) continue;
        for (int k = 0; k < 3; ++k) {
          const double fc = 3e9 + 4.5e10 * k;
          std::string p = "(sweep (MDL_SUB_MODS DSP) (AMI_DSP_FTNAME " + std::string(f.name) +
                          ") (AMI_DSP_FTTYPE FLT_TYPE_" + t + ")" + f.extra;
          std::snprintf(values, sizeof values, " (AMI_DSP_FC %.17g)", fc);
          p += values;
          if (!biquad) {
            std::snprintf(values, sizeof values, " (AMI_DSP_ORDER %d)", order);
            p += values;
          }
          if (band) {
            std::snprintf(values, sizeof values, " (AMI_DSP_BW %.17g)", biquad ? 0.8 : 0.4 * fc);
            p += values;
          }
          if (shelf) p += k % 2 ? " (AMI_DSP_GAIN 6)" : " (AMI_DSP_GAIN -4.5)";
          if (biquad && (t == "LP" || t == "HP")) p += " (AMI_DSP_Q 0.9)";
          if (biquad && (t == "LS" || t == "HS")) p += " (AMI_DSP_SLOPE 1)";
          ok = initInto(p + ")", impulse, ts, bit, hash) && ok;
        }
      }
    }
    if (ok) print(std::string("sweep/") + f.name, hash);
  }
  const char* const poleZeros[][2] = {{"1 6 25", "0.5 2.5"}, {"2 9", "1"}, {"0.7 14 40", "3 11"},
                                      {"4", ""}, {"1.5 5 33", "0.9 7"}, {"3 20", "2.2"}};
  Hash pz;
  bool ok = true;
  for (const auto& set : poleZeros) {
    std::string p = std::string("(sweep (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_PZDT) "
                                "(CTLE_PARM_OFST -2) (CTLE_PARM_POLE \"") + set[0] + "\")";
    if (*set[1]) p += std::string(" (CTLE_PARM_ZERO \"") + set[1] + "\")";
    ok = initInto(p + ")", impulse, ts, bit, pz) && ok;
  }
  if (ok) print("sweep/ctle_pz", pz);
}

// Every stage that designs or computes with the mathematical functions, in chains: the CTLE
// from poles and zeros, from peaking values (both modes) and from a table in dB, the filter
// stage for each family, the VCO and the path stage's soft compression (on noise, whose every
// sample is another argument). The filter chains but the last three hold a design at which
// glibc's FMA code and its plain code give different coefficients (found by a search over
// designs; a later filter in the chain can round the difference away). The peaking CTLE's
// grid has a point per MHz up to the sampling rate: its chains sample at 50 ps, to stay quick
// under the emulator.
void stages(const std::string& folder) {
  struct Chain {
    std::string params;
    double ts, bit;
    bool noisy;
  };
  const std::string fd = writeFreqTable(folder);
  const std::string pz = " (CTLE_PARM_TYPE CTLE_DATA_PZDT) (CTLE_PARM_ZERO \"0.5 2.5\")"
                         " (CTLE_PARM_POLE \"1 6 25\") (CTLE_PARM_OFST 0)";
  const std::string dsp = "(MDL_SUB_MODS \"DSP DSP2\")";
  const double fine = 3.125e-12, coarse = 50e-12, bit = 100e-12;
  const Chain chains[] = {
      {"(ctle_pz (MDL_SUB_MODS CTLE)" + pz + ")", fine, bit, false},
      {"(ctle_pz_dfe (MDL_SUB_MODS \"CTLE DFE\")" + pz + kDfe + ")", fine, bit, false},
      {"(ctle_manual (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_PARM) (CTLE_PARM_MODE "
       "CTLE_MODE_MANUAL) (CTLE_PARM_PEAK 5) (CTLE_PARM_BW 8) (CTLE_PARM_BOOST 6) "
       "(CTLE_PARM_OFST -1))",
       coarse, 4 * bit, false},
      {"(ctle_passive_dfe (MDL_SUB_MODS \"CTLE DFE\") (CTLE_PARM_TYPE CTLE_DATA_PARM) "
       "(CTLE_PARM_MODE CTLE_MODE_PASSIVE) (CTLE_PARM_PEAK 2) (CTLE_PARM_BW 6) "
       "(CTLE_PARM_BOOST 9)" + std::string(kDfe) + ")",
       coarse, 4 * bit, false},
      {"(ctle_db (MDL_SUB_MODS CTLE) (CTLE_PARM_TYPE CTLE_DATA_FILE) (CTLE_PARM_FILE \"" + fd +
           "\") (CTLE_PARM_INDX 1))",
       fine, bit, false},
      {"(dsp_butter_rbj " + dsp + " (AMI_DSP_FTNAME FLT_NAME_BUTTER) (AMI_DSP_FTTYPE "
       "FLT_TYPE_BP) (AMI_DSP_ORDER 11) (AMI_DSP_FC 6.39e10) (AMI_DSP_BW 2.556e10) "
       "(AMI_DSP2_FTTYPE FLT_TYPE_HS) (AMI_DSP2_FC 5e10) (AMI_DSP2_GAIN 5) (AMI_DSP2_SLOPE 1) "
       "(AMI_DSP2_FTFORM FLT_FORM_TRANSP2))",
       fine, bit, false},
      {"(dsp_cheby " + dsp + " (AMI_DSP_FTNAME FLT_NAME_CHEBY2) (AMI_DSP_FTTYPE FLT_TYPE_BP) "
       "(AMI_DSP_ORDER 7) (AMI_DSP_FC 1.059e11) (AMI_DSP_BW 4.236e10) (AMI_DSP_STOP 30) "
       "(AMI_DSP2_FTNAME FLT_NAME_CHEBY1) (AMI_DSP2_FTTYPE FLT_TYPE_HP) (AMI_DSP2_ORDER 11) "
       "(AMI_DSP2_FC 4.92e10) (AMI_DSP2_RIPPLE 0.5))",
       fine, bit, false},
      {"(dsp_ellipt " + dsp + " (AMI_DSP_FTNAME FLT_NAME_ELLIPT) (AMI_DSP_FTTYPE FLT_TYPE_HP) "
       "(AMI_DSP_ORDER 8) (AMI_DSP_FC 1.017e11) (AMI_DSP_RIPPLE 0.4) (AMI_DSP_W 0.6) "
       "(AMI_DSP2_FTNAME FLT_NAME_ELLIPT) (AMI_DSP2_FTTYPE FLT_TYPE_BP) (AMI_DSP2_ORDER 3) "
       "(AMI_DSP2_FC 4e10) (AMI_DSP2_BW 2e10) (AMI_DSP2_RIPPLE 0.2) (AMI_DSP2_W 0.3))",
       fine, bit, false},
      {"(dsp_bessel " + dsp + " (AMI_DSP_FTNAME FLT_NAME_BESSEL) (AMI_DSP_FTTYPE FLT_TYPE_BP) "
       "(AMI_DSP_ORDER 4) (AMI_DSP_FC 2.19e10) (AMI_DSP_BW 8.76e9) "
       "(AMI_DSP2_FTNAME FLT_NAME_BESSEL) (AMI_DSP2_FTTYPE FLT_TYPE_LS) (AMI_DSP2_ORDER 4) "
       "(AMI_DSP2_FC 1e10) (AMI_DSP2_GAIN -6))",
       fine, bit, false},
      {"(dsp_bessel_hp (MDL_SUB_MODS DSP) (AMI_DSP_FTNAME FLT_NAME_BESSEL) (AMI_DSP_FTTYPE "
       "FLT_TYPE_HP) (AMI_DSP_ORDER 9) (AMI_DSP_FC 9.96e10))",
       fine, bit, false},
      {"(dsp_bessel_stop (MDL_SUB_MODS DSP) (AMI_DSP_FTNAME FLT_NAME_BESSEL) (AMI_DSP_FTTYPE "
       "FLT_TYPE_BG) (AMI_DSP_ORDER 25) (AMI_DSP_FC 3e10) (AMI_DSP_BW 1e10))",
       fine, bit, false},
      {"(dsp_legendre " + dsp + " (AMI_DSP_FTNAME FLT_NAME_LEGEND) (AMI_DSP_FTTYPE FLT_TYPE_HP) "
       "(AMI_DSP_ORDER 6) (AMI_DSP_FC 1e10) (AMI_DSP2_FTNAME FLT_NAME_CUSTOM) "
       "(AMI_DSP2_FTCUST FLT_CUST_2POLE) (AMI_DSP2_GAIN 2) (AMI_DSP2_PD 0.9) (AMI_DSP2_PA 0.3) "
       "(AMI_DSP2_ZD 0.5) (AMI_DSP2_ZA 1.1))",
       fine, bit, false},
      {"(dsp_biquad " + dsp + " (AMI_DSP_FTNAME FLT_NAME_BIQUAD) (AMI_DSP_FTTYPE FLT_TYPE_BP) "
       "(AMI_DSP_FC 2e10) (AMI_DSP_BW 1.5) (AMI_DSP2_FTNAME FLT_NAME_BIQUAD) "
       "(AMI_DSP2_FTTYPE FLT_TYPE_BS) (AMI_DSP2_FC 7e10) (AMI_DSP2_GAIN 3) (AMI_DSP2_BW 0.7))",
       fine, bit, false},
      {"(vco (MDL_SUB_MODS VCO) (VCO_PARM_KVAL 3e10) (VCO_PARM_FREQ 4e10) (VCO_PARM_INIP 0.7))",
       fine, bit, false},
      {"(pth_soft (MDL_SUB_MODS PTH) (PTH_COMP_VOLH 0.3) (PTH_COMP_VOLL -0.25) "
       "(PTH_COMP_BAND 0.15))",
       fine, bit, true}};
  const Vec impulse = hostImpulse();
  for (const Chain& c : chains) {
    const int spb = static_cast<int>(c.bit / c.ts + 0.5);
    Vec wave = prbsWave(600, spb);
    if (c.noisy) {
      wave = noise(wave.size(), 77);
      for (double& v : wave) v *= 1.6;
    }
    runChain(c.params, impulse, wave, c.ts, c.bit, spb, 1000);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 2 ? argv[2] : "fir";
  if (argc < 2 || (mode != "fir" && mode != "stages")) {
    std::fprintf(stderr, "usage: %s folder [fir|stages]\n", argv[0]);
    return 2;
  }
  std::fflush(stdout);
  const int fd = dup(1);
  gLines = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!gLines || !std::freopen("/dev/null", "w", stdout)) return 2;
  // The kernel sets the dispatch chose for this processor, before anything asked for one: the
  // block FIR's sums, then its transform's (not compared: the test knows each processor's).
  std::fprintf(gLines, "dispatch %d %d\n", static_cast<int>(TFIRBlock::kernelsInUse()),
               TFIRTransform::kernelsInUse());
  // Which kernels this processor runs (not compared: it tells that the runs differ).
  std::fprintf(gLines, "kernels %d\n",
               static_cast<int>(TFIRBlock::useKernels(TFIRBlock::KERNELS_AVX512)));
  if (mode == "fir") {
    transforms();
    engines();
    chains(argv[1]);
  } else {
    libm();
    functions();
    sweeps();
    stages(argv[1]);
  }
  std::fclose(gLines);
  return 0;
}
