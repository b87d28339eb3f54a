// Prints what the block FIR and chains with long filters compute, one line per item (a name and
// a hash of the bits), for FirProcessorsTest, which runs it on this processor and on emulated
// ones and compares the lines. Inputs are made by integer arithmetic and the four basic
// operations only, so that they are the same bits wherever the probe runs. The argument is a
// folder for the chain's response table.
#include <unistd.h>

#include <algorithm>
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
  for (size_t frame = 8; frame <= 2048; frame *= 2) {
    const size_t bins = TFIRTransform::bins(frame);
    TFIRTransform fft(frame);
    TFIRTransform::Buffer freq(2 * bins), out(2 * frame);
    const Vec x = noise(frame, static_cast<unsigned>(frame));
    fft.forward(x.data(), frame, freq.data());
    Hash hash;
    hash.add(freq.data(), 2 * (frame + 1));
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
}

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
  const std::string dfe =
      " (DFE_PARM_MODU MOD_TYPE_NRZ) (DFE_PARM_LEVEL 0.3) (DFE_PARM_NTAP 4) (DFE_PARM_GAIN 0.05)"
      " (DFE_PARM_NAVE 16) (CDR_PARM_DELTA 0.2) (CDR_PARM_ALPHA 0.02) (CDR_PARM_LOCK 64)"
      " (CDR_PARM_LOCTOL 0.5) (CDR_PARM_LOCLEN 16)";
  const std::string models[] = {
      "(probe_lin (MDL_SUB_MODS \"FFE CTLE\") (FFE_PARM_TAPS \"-0.05 X -0.2\")" + ctle + ")",
      "(probe_rx (MDL_SUB_MODS \"CTLE DFE\")" + ctle + dfe + ")"};
  // The host's channel, and a PRBS-7 wave through a one-pole channel.
  Vec impulse(1024, 0.0);
  for (size_t i = 0; i < impulse.size(); ++i) impulse[i] = 1e10 / ((1.0 + 0.1 * i) * (1.0 + 0.1 * i));
  const int bits = 1500;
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
  for (const std::string& params : models) {
    std::vector<char> text(params.begin(), params.end());
    text.push_back('\0');
    Vec matrix(impulse);
    void* handle = nullptr;
    char* out = nullptr;
    char* msg = nullptr;
    const long ok = AMI_Init(matrix.data(), static_cast<long>(matrix.size()), 0, ts, bit,
                             text.data(), &out, &handle, &msg);
    const std::string name = params.substr(1, params.find(' ') - 1);
    if (ok != 1) {
      std::fprintf(gLines, "%s failed: %s\n", name.c_str(), msg ? msg : "");
      continue;
    }
    Hash init, run;
    init.add(matrix.data(), matrix.size());
    Vec block;
    const size_t cut = 1000;
    for (size_t at = 0; at < wave.size(); at += cut) {
      const size_t n = std::min(cut, wave.size() - at);
      block.assign(wave.begin() + static_cast<long>(at), wave.begin() + static_cast<long>(at + n));
      Vec clocks(n / spb + 8, -2.0);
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
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s folder\n", argv[0]);
    return 2;
  }
  std::fflush(stdout);
  const int fd = dup(1);
  gLines = fd >= 0 ? fdopen(fd, "w") : nullptr;
  if (!gLines || !std::freopen("/dev/null", "w", stdout)) return 2;
  // Which kernels this processor runs (not compared: it tells that the runs differ).
  std::fprintf(gLines, "kernels %d\n",
               static_cast<int>(TFIRBlock::useKernels(TFIRBlock::KERNELS_AVX512)));
  transforms();
  engines();
  chains(argv[1]);
  std::fclose(gLines);
  return 0;
}
