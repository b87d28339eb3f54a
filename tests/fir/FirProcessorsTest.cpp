// The library gives the same bits on every x86-64 processor: its probe (FirProcessorProbe)
// runs here and under qemu's emulation of two older processors, one with only the baseline's
// SSE2 (no AVX, no FMA) and one with AVX2 and FMA but no AVX-512, so that the block FIR's
// kernels (its transform's among them) and glibc meet each choice they make by processor; every
// line must agree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The probe's lines by name in one of its modes, run through prefix (empty: natively).
std::map<std::string, std::string> probe(const std::string& prefix, const std::string& folder,
                                         const std::string& mode = "fir") {
  const std::string command = prefix + " '" PROBE_EXE "' '" + folder + "' " + mode + " 2>'" +
                              folder + "/stderr.txt'";
  std::map<std::string, std::string> lines;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return lines;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) {
    std::istringstream line(buffer);
    std::string name, value;
    line >> name;
    std::getline(line, value);
    lines[name] = value;
  }
  const int status = pclose(pipe);
  if (status != 0) lines["exit status"] = std::to_string(status);
  return lines;
}

bool haveEmulator() {
  return std::system("command -v qemu-x86_64 >/dev/null 2>&1") == 0;
}

// The widest kernel set this processor offers, read from the kernel's view of it
// (/proc/cpuinfo), not from the library's own test: 2 with AVX-512F, 1 with AVX, else 0.
int widestSetByCpuinfo() {
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  while (std::getline(info, line)) {
    if (line.compare(0, 5, "flags") != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string w; words >> w;) flags.insert(w);
    return flags.count("avx512f") ? 2 : flags.count("avx") ? 1 : 0;
  }
  return -1;
}

// The probe's fir lines here and under the two emulated processors (qemu's baseline qemu64:
// SSE2 only; Haswell: AVX2 and FMA, no AVX-512), with the kernel set each must take; run once
// for the tests that read them.
struct ProbeRun {
  const char* cpu;  // null: this processor
  int widest;
  std::map<std::string, std::string> lines;
};

const std::vector<ProbeRun>& firRuns() {
  static const std::vector<ProbeRun> runs = [] {
    std::vector<ProbeRun> r = {{nullptr, widestSetByCpuinfo(), {}}, {"qemu64", 0, {}},
                               {"Haswell", 1, {}}};
    if (!haveEmulator()) return r;
    const std::string folder = ::testing::TempDir() + "fir_cpus_" + std::to_string(getpid());
    if (std::system(("mkdir -p '" + folder + "'").c_str()) != 0) return r;
    for (ProbeRun& run : r)
      run.lines = probe(run.cpu ? std::string("qemu-x86_64 -cpu ") + run.cpu : "", folder);
    std::system(("rm -rf '" + folder + "'").c_str());
    return r;
  }();
  return runs;
}

}  // namespace

TEST(FirProcessors, SameBitsOnEmulatedProcessors) {
  ASSERT_TRUE(haveEmulator()) << "qemu-x86_64 is missing (Debian's qemu-user, which "
                                 "scripts/install-deps installs)";
  const auto& here = firRuns()[0].lines;
  ASSERT_GT(here.size(), 10u);
  ASSERT_EQ(here.count("exit status"), 0u);
  for (const auto& line : here) EXPECT_EQ(line.second.find("failed"), std::string::npos) << line.first;
  std::set<std::string> kernels = {here.at("kernels")};
  for (size_t r = 1; r < firRuns().size(); ++r) {
    SCOPED_TRACE(firRuns()[r].cpu);
    const auto& there = firRuns()[r].lines;
    ASSERT_EQ(there.count("exit status"), 0u);
    ASSERT_EQ(there.size(), here.size());
    for (const auto& line : here) {
      if (line.first == "kernels" || line.first == "dispatch") continue;
      ASSERT_EQ(there.count(line.first), 1u) << line.first;
      EXPECT_EQ(there.at(line.first), line.second) << line.first;
    }
    kernels.insert(there.at("kernels"));
  }
  // The emulated processors did take other kernels than this one, or older ones among them.
  EXPECT_GE(kernels.size(), 2u);
}

// Unasked, the block FIR's sums and its transform take the widest kernel set the processor
// has: the same bits either way, so only this notices a dispatch that falls back to narrower
// (slower) kernels.
TEST(FirProcessors, DispatchTakesTheWidestKernelsTheProcessorHas) {
  ASSERT_TRUE(haveEmulator()) << "qemu-x86_64 is missing (Debian's qemu-user, which "
                                 "scripts/install-deps installs)";
  ASSERT_GE(firRuns()[0].widest, 0) << "no flags line in /proc/cpuinfo";
  for (const ProbeRun& run : firRuns()) {
    SCOPED_TRACE(run.cpu ? run.cpu : "this processor");
    ASSERT_EQ(run.lines.count("dispatch"), 1u);
    const std::string both = std::to_string(run.widest) + " " + std::to_string(run.widest);
    EXPECT_EQ(run.lines.at("dispatch"), " " + both);
  }
}

// The stages' mathematics (the CTLE's responses, the filter designs, the VCO, the soft
// compression) give the same bits however glibc would pick its code: here, on both emulated
// processors, and here with glibc's AVX2 and FMA code switched off. The probe's line "libm",
// glibc's own functions on the same arguments, shows that the runs did take different code.
TEST(FirProcessors, StagesSameBitsOnEmulatedProcessorsAndWithoutGlibcFma) {
  ASSERT_TRUE(haveEmulator()) << "qemu-x86_64 is missing (Debian's qemu-user, which "
                                 "scripts/install-deps installs)";
  const std::string folder = ::testing::TempDir() + "stage_cpus_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  const auto here = probe("", folder, "stages");
  ASSERT_GT(here.size(), 40u);
  ASSERT_EQ(here.count("exit status"), 0u);
  for (const auto& line : here) EXPECT_EQ(line.second.find("failed"), std::string::npos) << line.first;
  std::set<std::string> libm = {here.at("libm")};
  for (const char* prefix : {"qemu-x86_64 -cpu qemu64", "qemu-x86_64 -cpu Haswell",
                             "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2,-FMA"}) {
    SCOPED_TRACE(prefix);
    const auto there = probe(prefix, folder, "stages");
    ASSERT_EQ(there.count("exit status"), 0u);
    ASSERT_EQ(there.size(), here.size());
    for (const auto& line : here) {
      if (line.first == "kernels" || line.first == "dispatch" || line.first == "libm") continue;
      ASSERT_EQ(there.count(line.first), 1u) << line.first;
      EXPECT_EQ(there.at(line.first), line.second) << line.first;
    }
    libm.insert(there.at("libm"));
  }
  EXPECT_GE(libm.size(), 2u);
  std::system(("rm -rf '" + folder + "'").c_str());
}
