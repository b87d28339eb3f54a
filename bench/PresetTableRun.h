// The preset table the table benchmarks read, and their AMI_Init on it, alike in each.
#ifndef KRV_BENCH_PRESETTABLERUN_H
#define KRV_BENCH_PRESETTABLERUN_H

#include <chrono>
#include <string>
#include <vector>

#include "KRVAMIEntry.h"

// A table of about the given size: a header, then rows of sixteen one-digit cells but for the
// row key, which criteria search (20 MB: 543,542 rows).
inline std::string presetTableText(size_t bytes, long& rows) {
  std::string text = "FFE_PARM_TAPS,ROWKEY";
  for (int c = 1; c <= 14; ++c) text += ",C" + std::to_string(c);
  text += "\n";
  std::string tail;
  for (int c = 1; c <= 14; ++c) tail += "," + std::to_string(c % 10);
  tail += "\n";
  rows = 0;
  while (text.size() < bytes) text += "1," + std::to_string(rows++) + tail;
  return text;
}

// The chain's string on the table, choosing its last row by number or by criteria.
inline std::string presetTableParams(const std::string& path, long rows, bool byCriteria) {
  const std::string last = std::to_string(rows - 1);
  return "(rx (MDL_SUB_MODS FFE) (MDL_IDX_FILE " + path + ") (MDL_IDX_VALU " +
         (byCriteria ? "-1) (ROWKEY " + last + "))" : last + "))");
}

// AMI_Init of the parameter string on a column of 1024 samples holding 1e11 at index 3 (1 ps
// a sample, 32 ps a bit), then AMI_Close: AMI_Init's return, and its time in ms where asked.
inline long initOnColumn(const std::string& params, double* ms = nullptr) {
  std::vector<char> text(params.begin(), params.end());
  text.push_back('\0');
  std::vector<double> column(1024, 0.0);
  column[3] = 1e11;
  char* out = nullptr;
  char* msg = nullptr;
  void* handle = nullptr;
  const auto t0 = std::chrono::steady_clock::now();
  const long rc = AMI_Init(column.data(), 1024, 0, 1e-12, 32e-12, text.data(), &out, &handle, &msg);
  const auto t1 = std::chrono::steady_clock::now();
  if (ms) *ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
  if (handle) AMI_Close(handle);
  return rc;
}

#endif
