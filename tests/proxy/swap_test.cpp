// The library a proxy loads, exchanged with a FIFO under its name again and again while
// AMI_Init runs: the name is looked at before the file is opened and may hold the other file
// by then. Every AMI_Init ends at once and either loads the library or refuses the FIFO,
// naming it; none waits on the FIFO for a writer that never comes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../stages/StageTestSupport.h"
#include "TAMIProxy.h"

namespace {

TEST(ProxySwap, LibrarySwappedForAFifoIsRefusedNeverWaitedOn) {
  for (const KRV::TKeyTable::Key& key : KRV::TAMIProxy::keyTable()) unsetenv(key.name);
  TempDir dir;
  const std::string lib = dir.file("lib.so");
  const std::string other = dir.file("other");
  std::filesystem::copy_file(FAKE_ALL, lib);
  ASSERT_EQ(mkfifo(other.c_str(), 0600), 0);
  const std::string params = "(m (KRVPROXY_LOAD_LIBS " + lib + "))";
  const std::string refusal = "E[000]: KRVPROXY_LOAD_LIBS: the library " + lib +
                              " is not a regular file (a FIFO, a device or a socket)";
  const std::string result = dir.file("result");
  const int kRuns = 4000;
  const ChildEnd end = runChild(
      [&]() {
        if (renameat2(AT_FDCWD, lib.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0 ||
            renameat2(AT_FDCWD, lib.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) != 0)
          return 77;  // the file system cannot exchange two names
        std::atomic<bool> stop(false);
        // Paced from none to 120 us between exchanges, so that some runs find the name
        // unchanged from look to opening and others do not.
        std::thread swapper([&]() {
          for (unsigned k = 0; !stop; ++k) {
            renameat2(AT_FDCWD, lib.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
            std::this_thread::sleep_for(std::chrono::microseconds(k % 7 * 20));
          }
        });
        int loaded = 0, refused = 0, otherwise = 0;
        std::string odd;
        const auto begin = std::chrono::steady_clock::now();
        for (int run = 0; run < kRuns; ++run) {
          std::vector<double> column(16, 1.0);
          InitCall call = initModel(params, column, 1e-12, 8e-12);
          bool works = false;
          if (call.rc == 1 && call.handle) {
            // What loaded is the library: it halves the wave.
            std::vector<double> wave(16, 1.0), clocks(3, 0.0);
            char* out = nullptr;
            works = AMI_GetWave(wave.data(), 16, clocks.data(), &out, call.handle) == 1 &&
                    wave[7] == 0.5;
          }
          if (works)
            ++loaded;
          else if (call.rc == 0 && call.msg.find(refusal) != std::string::npos)
            ++refused;
          else if (++otherwise == 1)
            odd = call.msg;
          if (call.handle) AMI_Close(call.handle);
          // All the runs: each one that finds the FIFO in the loader's hands would wait.
          if (std::chrono::steady_clock::now() - begin > std::chrono::seconds(8)) break;
        }
        stop = true;
        swapper.join();
        std::ofstream(result, std::ios::binary) << loaded << ' ' << refused << ' ' << otherwise
                                                << '\n' << odd;
        return 0;
      },
      20);
  ASSERT_NE(end.how, ChildEnd::BLOCKED) << "AMI_Init waited on the FIFO";
  ASSERT_EQ(end.how, ChildEnd::EXITED) << "the child crashed";
  if (end.code == 77) GTEST_SKIP() << "the file system cannot exchange two names";
  ASSERT_EQ(end.code, 0);
  std::istringstream in(readText(result));
  int loaded = -1, refused = -1, otherwise = -1;
  in >> loaded >> refused >> otherwise;
  std::string odd;
  std::getline(in, odd, '\0');
  std::printf("[          ] %d loaded, %d refused\n", loaded, refused);
  EXPECT_EQ(otherwise, 0) << "an AMI_Init neither loaded the library nor refused the FIFO:" << odd;
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
