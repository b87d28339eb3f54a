// The library gives the same bits on every x86-64 processor: its probe (FirProcessorProbe)
// runs here and under qemu's emulation of two older processors, one with only the baseline's
// SSE2 (no AVX, no FMA) and one with AVX2 and FMA but no AVX-512, so that the block FIR's
// kernels (its transform's among them) and glibc meet each choice they make by processor; every
// line must agree.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>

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

}  // namespace

TEST(FirProcessors, SameBitsOnEmulatedProcessors) {
  ASSERT_TRUE(haveEmulator()) << "qemu-x86_64 is missing (Debian's qemu-user, which "
                                 "scripts/install-deps installs)";
  const std::string folder = ::testing::TempDir() + "fir_cpus_" + std::to_string(getpid());
  ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
  const auto here = probe("", folder);
  ASSERT_GT(here.size(), 10u);
  ASSERT_EQ(here.count("exit status"), 0u);
  for (const auto& line : here) EXPECT_EQ(line.second.find("failed"), std::string::npos) << line.first;
  std::set<std::string> kernels = {here.at("kernels")};
  for (const char* cpu : {"qemu64", "Haswell"}) {
    SCOPED_TRACE(cpu);
    const auto there = probe(std::string("qemu-x86_64 -cpu ") + cpu, folder);
    ASSERT_EQ(there.count("exit status"), 0u);
    ASSERT_EQ(there.size(), here.size());
    for (const auto& line : here) {
      if (line.first == "kernels") continue;
      ASSERT_EQ(there.count(line.first), 1u) << line.first;
      EXPECT_EQ(there.at(line.first), line.second) << line.first;
    }
    kernels.insert(there.at("kernels"));
  }
  // The emulated processors did take other kernels than this one, or older ones among them.
  EXPECT_GE(kernels.size(), 2u);
  std::system(("rm -rf '" + folder + "'").c_str());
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
      if (line.first == "kernels" || line.first == "libm") continue;
      ASSERT_EQ(there.count(line.first), 1u) << line.first;
      EXPECT_EQ(there.at(line.first), line.second) << line.first;
    }
    libm.insert(there.at("libm"));
  }
  EXPECT_GE(libm.size(), 2u);
  std::system(("rm -rf '" + folder + "'").c_str());
}
