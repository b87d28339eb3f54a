// Handles of the receiver model: stale and foreign ones are refused, and instances run in
// parallel threads as they run alone.
#include <atomic>
#include <thread>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define RX_SANITIZER_HEAP 1
#endif
#elif defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define RX_SANITIZER_HEAP 1
#endif
#if defined(RX_SANITIZER_HEAP)
#include <sanitizer/allocator_interface.h>
#else
#include <malloc.h>
#endif

#include "rx_test_model.h"

namespace {

using namespace rxtest;

const char* const kParams = "(tessaly_QN_rx (Peaking_Filter_Config 3) (DFE_Gain 1e-4))";

// The wave and clock times of one instance over the whole wave, in blocks of the given size.
struct Result {
  std::vector<double> wave, clocks;
  std::string out;
};

Result runAlone(const std::string& params, const std::vector<double>& in, size_t block) {
  Model m(params);
  Result r;
  for (size_t at = 0; at < in.size(); at += block) {
    const size_t end = std::min(at + block, in.size());
    std::vector<double> w(in.begin() + (long)at, in.begin() + (long)end);
    std::vector<double> c = m.run(w);
    r.wave.insert(r.wave.end(), w.begin(), w.end());
    r.clocks.insert(r.clocks.end(), c.begin(), c.end());
  }
  r.out = m.out;
  return r;
}

void expectRefused(void* handle, const char* why) {
  std::vector<double> w(64, 0.25), clocks(8, -2.0);
  char* out = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(AMI_GetWave(w.data(), 64, clocks.data(), &out, handle), 0) << why;
  EXPECT_EQ(AMI_Close(handle), 0) << why;
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING: AMI_GetWave called with a handle that is not an open instance of this "
            "model.\n"
            "WARNING: AMI_Close called with a handle that is not an open instance of this "
            "model.\n")
      << why;
  EXPECT_EQ(out, nullptr) << why;
  EXPECT_EQ(w[0], 0.25) << why;  // nothing was touched
  EXPECT_EQ(clocks[0], -2.0) << why;
}

TEST(RxHandles, StaleAndForeignHandlesAreRefused) {
  const std::vector<double> in = channelWave(2000, 6, 16);
  const Result alone = runAlone(kParams, in, 2000);

  void* stale = nullptr;
  {
    Model a(kParams);
    std::vector<double> w = in;
    a.run(w);
    stale = a.handle;
  }  // closed here
  expectRefused(stale, "after AMI_Close");

  // A newer instance may sit where the closed one was; the old handle still names nothing,
  // and refused calls leave the live instance alone.
  Model b(kParams);
  ASSERT_NE(b.handle, stale);
  expectRefused(stale, "with a newer instance open");
  double local = 0;
  expectRefused(&local, "an address that is no handle");
  expectRefused(b.msg, "the instance's own message text");
  expectRefused(reinterpret_cast<void*>(static_cast<uintptr_t>(1)), "a small number");
  std::vector<double> w = in;
  const std::vector<double> clocks = b.run(w);
  EXPECT_TRUE(same(w, alone.wave));
  EXPECT_TRUE(same(clocks, alone.clocks));
  EXPECT_EQ(b.out, alone.out);
}

// The heap's bytes in use, from the sanitizer's allocator where it replaces malloc's.
size_t heapInUse() {
#if defined(RX_SANITIZER_HEAP)
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// A host that runs AMI_Init again on its open handle starts a new simulation: it gets a new
// instance, as from a fresh handle, and the one it replaced is released (its handle refused).
TEST(RxHandles, AMI_InitOnAnOpenHandleReplacesItsInstance) {
  const std::string other = rx("(Peaking_Filter_Config 7) (CDR_Mode 1)");
  const std::vector<double> in = channelWave(2000, 6, 16);
  const Result fresh = runAlone(other, in, 2000);

  Model m(kParams);
  std::vector<double> first = in;
  m.run(first);
  void* const replaced = m.handle;
  std::string text = other;
  std::vector<double> impulse(32, 0.0);
  char* msg = nullptr;
  ASSERT_EQ(AMI_Init(impulse.data(), 32, 0, kTs, kUI, &text[0], &m.out, &m.handle, &msg), 1);
  EXPECT_NE(m.handle, replaced);
  EXPECT_STREQ(msg, "**Info** Received 2 parameters.\n");
  expectRefused(replaced, "the handle AMI_Init was run again on");
  std::vector<double> w = in;
  const std::vector<double> clocks = m.run(w);
  EXPECT_TRUE(same(w, fresh.wave));
  EXPECT_TRUE(same(clocks, fresh.clocks));
  EXPECT_EQ(m.out, fresh.out);
}

// Each AMI_Init on the open handle kept the instance it replaced (about 2 kB) until the
// process ended: 300 of them, then AMI_Close, leave the heap as it was.
TEST(RxHandles, AMI_InitAgainAndAgainOnOneHandleHoldsNoMemory) {
  std::string text = kParams;
  std::vector<double> impulse(32, 0.0);
  void* handle = nullptr;
  char* out = nullptr;
  char* msg = nullptr;
  ASSERT_EQ(AMI_Init(impulse.data(), 32, 0, kTs, kUI, &text[0], &out, &handle, &msg), 1);
  ASSERT_EQ(AMI_Close(handle), 1);  // the registry's first node, made once
  handle = nullptr;
  const size_t before = heapInUse();
  ASSERT_EQ(AMI_Init(impulse.data(), 32, 0, kTs, kUI, &text[0], &out, &handle, &msg), 1);
  const size_t one = heapInUse() - before;
  EXPECT_GT(one, sizeof(double) * 100);  // the count sees an instance
  for (int k = 0; k < 300; ++k)
    ASSERT_EQ(AMI_Init(impulse.data(), 32, 0, kTs, kUI, &text[0], &out, &handle, &msg), 1);
  EXPECT_LE(heapInUse(), before + 2 * one);
  ASSERT_EQ(AMI_Close(handle), 1);
  EXPECT_LE(heapInUse(), before + one / 2);
}

TEST(RxHandles, EveryInstanceGetsAHandleNeverSeenBefore) {
  std::vector<void*> seen;
  for (int k = 0; k < 500; ++k) {
    void* handle = nullptr;
    char* out = nullptr;
    char* msg = nullptr;
    ASSERT_EQ(AMI_Init(nullptr, 0, 0, kTs, kUI, nullptr, &out, &handle, &msg), 1);
    ASSERT_NE(handle, nullptr);
    seen.push_back(handle);
    ASSERT_EQ(AMI_Close(handle), 1);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

TEST(RxHandles, ParallelInstancesGiveTheirSingleThreadResults) {
  // Each thread runs whole Init / GetWave / Close cycles with settings and cuts of its own.
  const int threads = 8, cycles = 12;
  std::vector<std::string> params;
  std::vector<std::vector<double>> inputs;
  std::vector<size_t> blocks;
  std::vector<Result> expected;
  for (int t = 0; t < threads; ++t) {
    params.push_back(rx("(Peaking_Filter_Config " + std::to_string(3 * t) + ") (DFE_Gain 1e-4)" +
                        (t % 2 ? " (CDR_Mode 1)" : "")));
    inputs.push_back(lossyWave(600, 16, (unsigned)(17 + t)));
    blocks.push_back((size_t)(1 + 97 * t));
    expected.push_back(runAlone(params[t], inputs[t], blocks[t]));
  }
  std::atomic<int> mismatches{0}, calls{0};
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t)
    pool.emplace_back([&, t] {
      for (int c = 0; c < cycles; ++c) {
        std::string text = params[t];
        void* handle = nullptr;
        char* out = nullptr;
        char* msg = nullptr;
        if (AMI_Init(nullptr, 0, 0, kTs, kUI, &text[0], &out, &handle, &msg) != 1) {
          ++mismatches;
          return;
        }
        Result r;
        const std::vector<double>& in = inputs[t];
        for (size_t at = 0; at < in.size(); at += blocks[t]) {
          std::vector<double> w(in.begin() + (long)at,
                                in.begin() + (long)std::min(at + blocks[t], in.size()));
          std::vector<double> clk(w.size() + 1);
          if (AMI_GetWave(w.data(), (long)w.size(), clk.data(), &out, handle) != 1) ++mismatches;
          ++calls;
          size_t n = 0;
          while (clk[n] != -1.0) ++n;
          r.wave.insert(r.wave.end(), w.begin(), w.end());
          r.clocks.insert(r.clocks.end(), clk.begin(), clk.begin() + (long)n);
        }
        r.out = out;
        if (!same(r.wave, expected[t].wave) || !same(r.clocks, expected[t].clocks) ||
            r.out != expected[t].out)
          ++mismatches;
        if (AMI_Close(handle) != 1) ++mismatches;
      }
    });
  for (std::thread& th : pool) th.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_GT(calls.load(), threads * cycles);
}

TEST(RxHandles, AClosedHandleIsRefusedWhileAnotherThreadStillUsesIt) {
  // A host that closes an instance while another of its threads is in AMI_GetWave on it: the
  // running call finishes on its own reference, later calls are refused.
  Model m(kParams);
  void* handle = m.handle;
  std::atomic<bool> started{false};
  std::thread worker([&] {
    std::vector<double> w = channelWave(256, 2, 16), clk(w.size() + 1);
    char* out = nullptr;
    started = true;
    while (AMI_GetWave(w.data(), (long)w.size(), clk.data(), &out, handle) == 1) {
    }
  });
  while (!started) std::this_thread::yield();
  testing::internal::CaptureStdout();
  EXPECT_EQ(AMI_Close(handle), 1);
  m.handle = nullptr;
  worker.join();  // ends at its first refused call
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "WARNING: AMI_GetWave called with a handle that is not an open instance of this "
            "model.\n");
}

}  // namespace
