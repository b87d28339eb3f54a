/*
 * Computes feed-forward equaliser taps at set-up by a least-squares fit to a channel pulse.
 * `initialize` only reads the key values. `setup` then runs `calcWeight`, which takes these steps
 * in order: it reads the tap counts, reads the pulse table, samples the pulse one bit apart
 * through its peak, and solves for taps that turn those samples into a unit cursor. It may then
 * normalise the taps and record them in a file. `setup` places the resulting `mWgts` one bit apart
 * in `mImpResp`; every failure logs why and leaves `mImpResp` empty. The two dump helpers print
 * GSL vectors and matrices in the same bracketed style.
 */
#include "TFFEOpt.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_permutation.h>

#include <cfloat>
#include <cmath>
#include <locale>
#include <memory>
#include <sstream>

#include "TAMIMessage.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TAtomicFile.h"
#include "TCellReader.h"
#include "TDouble.h"
#include "TFileUtil.h"
#include "TGslUtil.h"
#include "TInteger.h"
#include "TLogger.h"
#include "TTextUtil.h"
#include "TValueError.h"

namespace KRV {

KRV_REGISTER_STAGE(TFFEOpt, "FFEOPT");

namespace {

// The range text shown for both tap-count keys; `readTapCounts` enforces the same bound through
// `kMaxSideTaps`.
constexpr char kTapCount[] = "0 to 1024";

// One entry per key; the assertion below checks only the number of entries, not their order.
constexpr TKeyTable::Key kKeys[] = {
    TKeyTable::text("AMI_FFEOPT_CHAN", "Channel pulse response file", "a table file")
        .about("the channel's pulse response: a header row, then rows that hold the time in "
               "seconds and the value in their first two cells, times increasing, two data "
               "rows or more; needed"),
    TKeyTable::whole("AMI_FFEOPT_NPRE", "Number of pre-cursor taps", "", nullptr, kTapCount)
        .about("taps before the main one; needed"),
    TKeyTable::whole("AMI_FFEOPT_NPOS", "Number of post-cursor taps", "", nullptr, kTapCount)
        .about("taps after the main one; needed"),
    TKeyTable::flag("AMI_FFEOPT_NORM", "Normalize to have unit sum", "F")
        .about("divides the taps by the sum of their magnitudes"),
    TKeyTable::text("AMI_FFEOPT_FILE", "File to record the optimized result", "a file")
        .when("no result file")
        .about("the taps the stage runs, one line each"),
};
constexpr TKeyTable kTable("FFEOPT", kKeys);
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == TFFEOpt::NUM_KEYS, "one entry a key");

// The pulse departs from its start or end value by more than this.
const double kActiveTol = 0.001;
// Bounds that keep the matrices in memory: taps on either side of the main one, bit-spaced
// samples of the pulse, and values of one matrix.
const int kMaxSideTaps = 1024;
// 2^20 bit spans of the pulse and 2^22 values of H, checked in `samplePulse` before anything is
// allocated.
const double kMaxSamples = 1048576.0;
const double kMaxElems = 4194304.0;

TLogger* logger() { return TLogger::getInstance(); }

// Deleters, so every GSL allocation in `solveTaps` is freed on each of its early returns.
struct MatrixFree {
  void operator()(gsl_matrix* m) const { gsl_matrix_free(m); }
};
struct VectorFree {
  void operator()(gsl_vector* v) const { gsl_vector_free(v); }
};
struct PermFree {
  void operator()(gsl_permutation* p) const { gsl_permutation_free(p); }
};
typedef std::unique_ptr<gsl_matrix, MatrixFree> Matrix;
typedef std::unique_ptr<gsl_vector, VectorFree> Vector;

// The classic locale keeps '.' as the decimal point whatever the global locale is, so the result
// file reads the same everywhere.
std::string numText(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;  // the default stream format is printf's %g
  return out.str();
}

}  // namespace

TFFEOpt::TFFEOpt() : TSubStage("FFEOPT", "FFEOPT", NUM_KEYS, nullptr), mNumWgts(0) {}

TFFEOpt::TFFEOpt(const std::string& instName, const TAMIParam* tree, TAMIModel* owner)
    : TSubStage("FFEOPT", instName, NUM_KEYS, owner), mNumWgts(0) {
  initialize(tree);
}

TFFEOpt::~TFFEOpt() {}

TSubStage* TFFEOpt::clone(const std::string& instName, const TAMIParam* tree,
                          TAMIModel* owner) const {
  return new TFFEOpt(instName, tree, owner);
}

const TKeyTable& TFFEOpt::keyTable() { return kTable; }

// Clearing `mImpResp` means no response exists until a later `setup` succeeds.
bool TFFEOpt::initialize(const TAMIParam* tree) {
  nameKeys(kTable);
  readValues(tree, LAST_ITEM);
  mImpResp.clear();
  return true;
}

bool TFFEOpt::reset() { return true; }

// Example: NPRE 2, NPOS 3 and 8 samples per bit give 6 taps in 48 samples, at 0, 8, …, 40. On
// equal counts the span refusal names NPOS.
bool TFFEOpt::setup() {
  mImpResp.clear();
  int spb = 0;
  if (!checkNumSamp(spb) || !calcWeight()) return false;
  const int longer = integerOf(KEY_NPRE) > integerOf(KEY_NPOS)
                         ? KEY_NPRE
                         : KEY_NPOS;
  if (!checkSpan(static_cast<double>(mNumWgts) * spb, mCfgKeys[longer], "the tap response"))
    return false;
  mImpResp.assign(static_cast<size_t>(mNumWgts) * static_cast<size_t>(spb), 0.0);
  for (int j = 0; j < mNumWgts; ++j) mImpResp[static_cast<size_t>(j) * spb] = mWgts[j];
  return true;
}

// The reason as an error line of its own, then the catalogue line naming the key.
bool TFFEOpt::refuse(int key, const std::string& reason) {
  if (!reason.empty())
    logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT),
                     (mInstName + ": " + reason).c_str());
  logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                   mCfgKeys[key].c_str());
  return false;
}

// The main tap is index `pre`. If a later step fails, `mNumWgts` stays numW and `mWgts` holds numW
// zeros, although `setup` still returns false.
bool TFFEOpt::calcWeight() {
  mNumWgts = 0;
  mWgts.clear();
  int pre = 0, post = 0;
  if (!readTapCounts(pre, post)) return false;
  const int numW = pre + post + 1;
  mNumWgts = numW;
  mWgts.assign(static_cast<size_t>(numW), 0.0);

  std::vector<double> t, v;
  std::vector<double> h;
  if (!readChannel(t, v) || !samplePulse(t, v, numW, h) || !solveTaps(h, pre)) return false;
  if (flagOf(KEY_NORM)) normaliseTaps();
  writeResult(pre);
  return true;
}

// An absent count gets only the catalogue line, an empty one also a reason. Counts of 0 and 0 are
// accepted and give a single tap.
bool TFFEOpt::readTapCounts(int& pre, int& post) {
  int count[2] = {0, 0};
  for (int i = 0; i < 2; ++i) {
    const int key = i == 0 ? KEY_NPRE : KEY_NPOS;
    if (mCfgVals[key].empty())
      return refuse(key, givenEmpty(key) ? mCfgKeys[key] +
                                               " is given an empty value; it takes a whole number"
                                         : std::string());
    count[i] = integerOf(key);
    if (count[i] < 0 || count[i] > kMaxSideTaps)
      return refuse(key, "the tap count " + mCfgVals[key] + " is outside 0 to " +
                             std::to_string(kMaxSideTaps));
  }
  pre = count[0];
  post = count[1];
  return true;
}

// The table: the header, then time and value in the first two cells of every row. Comment
// rows come back empty and carry nothing. The values are taken relative to the first.
bool TFFEOpt::readChannel(std::vector<double>& t, std::vector<double>& v) {
  const std::string& chan = mCfgVals[KEY_CHAN];
  if (chan.empty()) return refuse(KEY_CHAN, std::string());
  // Found from its status: a FIFO would block the set-up, a device give bytes without end.
  const TInputFile::State state = TFileUtil::inputState(chan, TFileUtil::TEXT_LIMIT);
  if (state == TInputFile::MISSING) {
    logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_FILE_MISSING),
                     chan.c_str());
    return false;
  }
  if (state != TInputFile::READY)
    return refuse(KEY_CHAN, TFileUtil::refusalText(mCfgKeys[KEY_CHAN], chan, state,
                                                   TFileUtil::TEXT_LIMIT));

  int width = -1;
  TTextUtil::RowTable read;
  if (!TTextUtil::parseTableDat(chan, width, nullptr, read, TLogger::ERROR))
    return refuse(KEY_CHAN, "the channel table " + chan + " cannot be read");
  TTextUtil::RowTable rows;
  for (TTextUtil::StrList& row : read)
    if (!row.empty()) rows.push_back(row);
  if (width < 2) return refuse(KEY_CHAN, "the channel table " + chan + " needs two columns");
  if (rows.size() < 3)
    return refuse(KEY_CHAN, "the channel table " + chan + " needs two data rows or more");

  const size_t m = rows.size() - 1;
  t.assign(m, 0.0);
  v.assign(m, 0.0);
  // A cell that does not read is refused naming the key, the file, the cell and its text.
  TCellReader cells(valueLabel(KEY_CHAN), "table", chan, false,
                    TAMIMessage::getMsg(TAMIMessage::MSG_TEXT));
  // Turns the reader's string exception into a `TValueError` that names the cell, with a 1-based
  // column and the header's text; it leaves `readChannel` rather than being refused here.
  const auto cell = [&](size_t row, size_t col) {
    try {
      return cells.number(rows[row][col], row, col + 1, rows[0][col]);
    } catch (const std::string&) {
      throw TValueError::cell(rows[row][col], valueLabel(KEY_CHAN), chan,
                              TValueError::cellPlace(row, col + 1, rows[0][col]), false);
    }
  };
  for (size_t k = 0; k < m; ++k) {
    t[k] = cell(k + 1, 0);
    v[k] = cell(k + 1, 1);
    if (!std::isfinite(t[k]) || !std::isfinite(v[k]))
      return refuse(KEY_CHAN, "the channel table " + chan + " holds a value that is not finite");
    // Equal times are refused as well; the row number given counts data rows from 1.
    if (k > 0 && !(t[k] > t[k - 1]))
      return refuse(KEY_CHAN, "the times of the channel table " + chan +
                                  " do not increase at row " + std::to_string(k + 1));
  }
  const double base = v[0];
  for (double& value : v) value -= base;
  return true;
}

// The pulse's active region and peak, then bit-spaced samples on a grid through the peak that
// starts at or before the active region.
bool TFFEOpt::samplePulse(const std::vector<double>& t, const std::vector<double>& v, int numW,
                          std::vector<double>& h) {
  const std::string& chan = mCfgVals[KEY_CHAN];
  const size_t m = t.size();
  size_t a = 0;
  for (size_t k = 1; k < m; ++k)
    if (std::fabs(v[k] - v[0]) > kActiveTol) {
      a = k;
      break;
    }
  size_t e = m - 1;
  for (size_t k = m - 1; k-- > 0;)
    if (std::fabs(v[k] - v[m - 1]) > kActiveTol) {
      e = k;
      break;
    }
  if (e < a)
    return refuse(KEY_CHAN, "the channel table " + chan + " holds no pulse (a step or a flat line)");
  size_t p = a;
  for (size_t k = a + 1; k <= e; ++k)
    if (v[k] > v[p]) p = k;

  const double bit = getBitTime();
  if (!(bit > 0.0) || !std::isfinite(bit)) {
    logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                     "MDL_BIT_TIME");
    return false;
  }
  const double span = t[p] - t[a];
  // Both the rise to the peak and the whole active region are bounded, so the sample counts below
  // fit in an int.
  if (span / bit > kMaxSamples || (t[e] - t[a]) / bit > kMaxSamples)
    return refuse(KEY_CHAN, "the pulse of " + chan + " spans too many bits");
  // Finds the smallest back with t[p] − back·bit ≤ t[a]. Example in bits: t[a] = 0 and t[p] = 2.5
  // give ceil 3, and 2.5 − 2 = 0.5 > 0 keeps 3, so tau = −0.5. With t[e] = 6, floor(6.5) gives 6
  // samples at −0.5, 0.5, …, 4.5, and the peak falls on sample 3.
  long back = span > 0.0 ? static_cast<long>(std::ceil(span / bit)) : 0;
  while (back > 0 && t[p] - static_cast<double>(back - 1) * bit <= t[a]) --back;
  while (t[p] - static_cast<double>(back) * bit > t[a]) ++back;
  const double tau = t[p] - static_cast<double>(back) * bit;
  const double numSamp = std::floor((t[e] - tau) / bit);
  if (!(numSamp >= 1.0))
    return refuse(KEY_CHAN, "the pulse of " + chan + " is shorter than one bit");
  const int n = static_cast<int>(numSamp);
  // H has numW + n − 1 rows and numW columns; their product is the number of values checked here.
  if (static_cast<double>(numW + n - 1) * numW > kMaxElems)
    return refuse(KEY_CHAN, "the pulse of " + chan + " and the tap counts make too large a system");

  // Before the table's first time the pulse is at its first value.
  h.resize(static_cast<size_t>(n));
  // h first holds the sample times and is then overwritten with the interpolated values.
  for (int j = 0; j < n; ++j) h[j] = tau + static_cast<double>(j) * bit;
  if (TGslUtil::interpLinear(t.data(), v.data(), m, h.data(), h.data(), h.size(), true) !=
      TGslUtil::INTERP_OK)
    return refuse(KEY_CHAN, "the pulse of " + chan + " cannot be interpolated");
  return true;
}

// w = (H'H)^-1 H' y, H the convolution matrix of the samples, y the unit main cursor at the
// samples' peak.
bool TFFEOpt::solveTaps(const std::vector<double>& h, int pre) {
  const std::string& chan = mCfgVals[KEY_CHAN];
  const int numW = mNumWgts;
  const int n = static_cast<int>(h.size());
  const int rowsH = numW + n - 1;
  int cursor = 0;
  for (int j = 1; j < n; ++j)
    if (h[j] > h[cursor]) cursor = j;

  TGslUtil::Quiet quiet;
  // The zeroed allocations matter: only the pulse's band of H and a single entry of y are set.
  Matrix mH(gsl_matrix_calloc(rowsH, numW));
  Vector y(gsl_vector_calloc(rowsH));
  Matrix hth(gsl_matrix_alloc(numW, numW));
  Matrix inv(gsl_matrix_alloc(numW, numW));
  Matrix proj(gsl_matrix_alloc(numW, rowsH));
  Vector w(gsl_vector_alloc(numW));
  std::unique_ptr<gsl_permutation, PermFree> perm(gsl_permutation_alloc(numW));
  if (!mH || !y || !hth || !inv || !proj || !w || !perm)
    return refuse(KEY_CHAN, "no memory for the system of " + chan);
  for (int j = 0; j < numW; ++j)
    for (int k = 0; k < n; ++k) gsl_matrix_set(mH.get(), j + k, j, h[k]);
  gsl_vector_set(y.get(), cursor + pre, 1.0);

  // The steps run only while each earlier one succeeded: H'H, its LU factors, the pivot check, the
  // inverse, the projection (H'H)^-1 H', and finally w.
  bool solved = gsl_blas_dgemm(CblasTrans, CblasNoTrans, 1.0, mH.get(), mH.get(), 0.0,
                               hth.get()) == GSL_SUCCESS;
  int signum = 0;
  solved = solved && gsl_linalg_LU_decomp(hth.get(), perm.get(), &signum) == GSL_SUCCESS;
  if (solved) {
    // A pivot lost in rounding makes the inverse meaningless even where GSL still forms it.
    double largest = 0.0, smallest = HUGE_VAL;
    for (int i = 0; i < numW; ++i) {
      const double d = std::fabs(gsl_matrix_get(hth.get(), i, i));
      if (d > largest) largest = d;
      if (d < smallest) smallest = d;
    }
    solved = largest > 0.0 && smallest > largest * DBL_EPSILON * numW;
  }
  solved = solved && gsl_linalg_LU_invert(hth.get(), perm.get(), inv.get()) == GSL_SUCCESS;
  solved = solved && gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0, inv.get(), mH.get(), 0.0,
                                    proj.get()) == GSL_SUCCESS;
  solved = solved &&
           gsl_blas_dgemv(CblasNoTrans, 1.0, proj.get(), y.get(), 0.0, w.get()) == GSL_SUCCESS;
  // A weight that is not finite also counts as a singular system.
  for (int j = 0; solved && j < numW; ++j) solved = std::isfinite(gsl_vector_get(w.get(), j));
  if (!solved) return refuse(KEY_CHAN, "the pulse of " + chan + " gives a singular system");

  for (int j = 0; j < numW; ++j) mWgts[j] = gsl_vector_get(w.get(), j);
  return true;
}

// Unit sum of magnitudes, only when asked for.
void TFFEOpt::normaliseTaps() {
  double sum = 0.0;
  for (double tap : mWgts) sum += std::fabs(tap);
  if (sum > 0.0)
    for (double& tap : mWgts) tap /= sum;
}

// The file shows the taps the stage runs; one that cannot be written is only warned of. It
// is written whole beside its name and moved over it: never through a planted link, never
// into a FIFO or a device.
void TFFEOpt::writeResult(int pre) const {
  const std::string& result = mCfgVals[KEY_FILE];
  if (result.empty()) return;
  if (holdsBackFile(mCfgKeys[KEY_FILE], "the result file " + result)) return;
  TAtomicFile file(result);
  if (file.open()) {
    std::ostream& out = file.stream();
    out.imbue(std::locale::classic());
    out << "**** Calculated optimized weights:\n";
    for (int j = 0; j < mNumWgts; ++j) {
      const char* label = j < pre ? "PreTap  " : (j == pre ? "Signal  " : "PostTap ");
      out << "[" << j << "] " << label << " = " << numText(mWgts[j]) << "\n";
    }
  }
  if (!file.commit())
    logger()->logMsg(TLogger::WARNING, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT),
                     (mInstName + ": the result file " + result + " cannot be written (" +
                      mCfgKeys[KEY_FILE] + "): " + file.error())
                         .c_str());
}

// Prints nothing when the file, vector or format is null; a null name prints as empty. Elements
// are tab-separated inside one bracket pair, followed by a blank line.
void TFFEOpt::dumpGslVector(std::FILE* file, const char* name, const gsl_vector* vector,
                            const char* format) {
  if (!file || !vector || !format) return;
  std::fprintf(file, "**** Vector %s:\n[", name ? name : "");
  for (size_t i = 0; i < vector->size; ++i) {
    if (i > 0) std::fputc('\t', file);
    std::fprintf(file, format, gsl_vector_get(vector, i));
  }
  std::fprintf(file, "]\n\n");
}

// One bracketed, tab-separated line per row, with a blank line after the matrix; the same null
// rules as the vector dump apply.
void TFFEOpt::dumpGslMatrix(std::FILE* file, const char* name, const gsl_matrix* matrix,
                            const char* format) {
  if (!file || !matrix || !format) return;
  std::fprintf(file, "**** Matrix %s:\n", name ? name : "");
  for (size_t r = 0; r < matrix->size1; ++r) {
    std::fputc('[', file);
    for (size_t c = 0; c < matrix->size2; ++c) {
      if (c > 0) std::fputc('\t', file);
      std::fprintf(file, format, gsl_matrix_get(matrix, r, c));
    }
    std::fprintf(file, "]\n");
  }
  std::fprintf(file, "\n");
}

}  // namespace KRV
