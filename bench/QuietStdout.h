// Standard output muted while a model runs.
#ifndef KRV_BENCH_QUIETSTDOUT_H
#define KRV_BENCH_QUIETSTDOUT_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

// Models print banners and echo their logs to standard output; the benchmark's own
// report should stay readable, so standard output goes to /dev/null while a model runs.
class QuietStdout {
public:
  QuietStdout() {
    std::cout.flush();
    std::fflush(stdout);
    mSaved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      close(null);
    }
  }
  ~QuietStdout() {
    std::cout.flush();
    std::fflush(stdout);
    if (mSaved >= 0) {
      dup2(mSaved, 1);
      close(mSaved);
    }
  }
  QuietStdout(const QuietStdout&) = delete;
  QuietStdout& operator=(const QuietStdout&) = delete;

private:
  int mSaved;
};

#endif
