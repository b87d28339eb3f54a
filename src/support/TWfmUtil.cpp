/*
 * Measures one sampled signal: level crossings with their direction, interpolated values,
 * extremes, areas, averages and RMS over an x window, and numbers with engineering suffixes. The
 * window methods turn x bounds into indexes through searchIdx and getXBoundsIdx, then scan the
 * samples between them. mCursor is shared state: crossing searches leave it at a segment, and
 * getValueAtX tries that segment before it searches.
 */
#include "TWfmUtil.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>

#include "TMemMgr.h"
#include "TTextUtil.h"

namespace KRV {

// The step of getYValDer's forward difference, shared by every object.
double TWfmUtil::sDeltaX = 1e-12;

TWfmUtil::TWfmUtil(const double* x, const double* y, int n, bool copy, TMemMgr* mgr)
    : mXVals(x), mYVals(y), mNumVals(n), mOwnMode(0), mCursor(0) {
  if (!copy) return;
  // At least one element is allocated, so a zero or negative n still gives arrays; nothing is
  // copied then.
  std::size_t count = n > 0 ? static_cast<std::size_t>(n) : 1;
  double* cx = mgr ? newArray<double>(count, mgr) : new double[count];
  double* cy = nullptr;
  try {
    cy = mgr ? newArray<double>(count, mgr) : new double[count];
  } catch (...) {
    if (!mgr) delete[] cx;
    throw;
  }
  if (n > 0) {
    std::memcpy(cx, x, sizeof(double) * n);
    std::memcpy(cy, y, sizeof(double) * n);
  }
  mXVals = cx;
  mYVals = cy;
  // 1 marks heap arrays, which the destructor frees; 2 marks manager arrays, which the destructor
  // does not free.
  mOwnMode = mgr ? 2 : 1;
}

TWfmUtil::~TWfmUtil() {
  if (mOwnMode == 1) {
    delete[] mXVals;
    delete[] mYVals;
  }
}

bool TWfmUtil::crosses(int i, double level) const {
  // The segment from i to i+1 crosses when its ends lie strictly on opposite sides of level or its
  // start equals level; a sample exactly at level therefore counts for the segment it starts.
  return (mYVals[i + 1] - level) * (mYVals[i] - level) < 0 || mYVals[i] == level;
}

TWfmUtil::POLARITY TWfmUtil::segDir(int i, POLARITY previous) const {
  if (mYVals[i] > mYVals[i + 1]) return FALL;
  if (mYVals[i] < mYVals[i + 1]) return RISE;
  // A flat segment keeps the previous direction, so a plateau just before a crossing does not lose
  // whether the signal was rising or falling.
  return previous;
}

double TWfmUtil::crossX(int i, double level) const {
  if (mYVals[i] == level) return mXVals[i];
  // Linear interpolation along the segment: y from 0 to 2 over x from 10 to 20 crosses level 1 at
  // x 15.
  return mXVals[i] + (mXVals[i + 1] - mXVals[i]) * (level - mYVals[i]) / (mYVals[i + 1] - mYVals[i]);
}

TWfmUtil::POLARITY TWfmUtil::getFirstXDir(double level, double& x, double x0) {
  int i = 0;
  while (i < mNumVals && !(mXVals[i] >= x0)) ++i;
  if (i >= mNumVals - 1) return NONE;
  POLARITY previous = NONE;
  for (int s = i; s <= mNumVals - 2; ++s) {
    POLARITY dir = segDir(s, previous);
    if (crosses(s, level)) {
      x = crossX(s, level);
      mCursor = s;
      return dir;
    }
    previous = dir;
  }
  return NONE;
}

TWfmUtil::POLARITY TWfmUtil::getLastXDir(double level, double& x, double x0) {
  int j = mNumVals - 1;
  while (j >= 0 && !(mXVals[j] <= x0)) --j;
  if (j < 0) return NONE;
  POLARITY previous = NONE;
  for (int s = j - 1; s >= 0; --s) {
    POLARITY dir = segDir(s, previous);
    if (crosses(s, level)) {
      x = crossX(s, level);
      mCursor = s;
      return dir;
    }
    previous = dir;
  }
  return NONE;
}

double TWfmUtil::getValueAtX(double x) {
  const int n = mNumVals;
  const int c = mCursor;
  // Fast path: x is at the cursor sample, or inside the segment after it (the product of its two
  // distances is zero or negative), so no search is needed.
  if (x == mXVals[c]) return mYVals[c];
  if (c < n - 1 && (mXVals[c + 1] - x) * (mXVals[c] - x) <= 0)
    return interpolate1D(x, mXVals[c], mYVals[c], mXVals[c + 1], mYVals[c + 1]);
  // Otherwise the samples are scanned down from the end to the first at or below x; j+1 exists
  // because x is below the last sample, and an x before the first sample finds none.
  if (x < mXVals[n - 1]) {
    for (int j = n - 1; j >= 0; --j) {
      if (mXVals[j] <= x) {
        mCursor = j;
        if (x == mXVals[j]) return mYVals[j];
        return interpolate1D(x, mXVals[j], mYVals[j], mXVals[j + 1], mYVals[j + 1]);
      }
    }
    return DBL_MAX;
  }
  if (x == mXVals[n - 1]) {
    mCursor = n - 1;
    return mYVals[n - 1];
  }
  return DBL_MAX;
}

int TWfmUtil::getLogicVal(double threshold, double x) {
  double v = getValueAtX(x);
  // 2 means there is no value at x; otherwise 1 means strictly above threshold, and 0 means at or
  // below it.
  if (v == DBL_MAX) return 2;
  return threshold < v ? 1 : 0;
}

double TWfmUtil::getValueAtY(double level, int count, POLARITY dir, double x0) {
  int i = 0;
  while (i < mNumVals && !(mXVals[i] >= x0)) ++i;
  if (i >= mNumVals - 1) return DBL_MAX;
  POLARITY previous = NONE;
  int counted = 0;
  for (int s = i; s <= mNumVals - 2; ++s) {
    POLARITY d = segDir(s, previous);
    previous = d;
    if (!crosses(s, level)) continue;
    // Only crossings in the requested direction count: with count 2 and RISE, the result is the
    // second rising crossing at or after x0. The cursor ends at the last crossing segment passed.
    if (d == dir || dir == EITHER) {
      if (++counted == count) return crossX(s, level);
    }
    mCursor = s;
  }
  return DBL_MAX;
}

double TWfmUtil::getYValDer(double x) {
  double ahead = getValueAtX(x + sDeltaX);
  double here = getValueAtX(x);
  return (ahead - here) / sDeltaX;
}

double TWfmUtil::getLastXVal() const { return mXVals[mNumVals - 1]; }

int TWfmUtil::searchIdx(double v) const {
  // With no samples the index is 1, so lo < hi fails in getXBoundsIdx and each window method
  // reports its failure value.
  if (mNumVals <= 0) return 1;
  int lo = 0, hi = mNumVals - 1, m = 0;
  while (lo <= hi) {
    m = (lo + hi) / 2;
    if (v > mXVals[m]) {
      lo = m + 1;
    } else if (v < mXVals[m]) {
      if (m + 1 == hi) return lo;
      hi = m + 1;
    } else {
      return m;
    }
  }
  return m;
}

bool TWfmUtil::getXBoundsIdx(int& lo, int& hi, double x1, double x2) const {
  lo = searchIdx(x1);
  hi = searchIdx(x2);
  // Unless hi is already the last sample, it is widened by one so the window takes in the segment
  // that reaches past x2; a window needs at least two samples.
  if (hi < mNumVals - 1) ++hi;
  return lo < hi;
}

int TWfmUtil::getNumXings(double level, double x1, double x2) const {
  int lo, hi;
  if (!getXBoundsIdx(lo, hi, x1, x2)) return 0;
  int count = 0;
  for (int i = lo; i < hi; ++i)
    if (crosses(i, level)) ++count;
  return count;
}

bool TWfmUtil::extreme(double& y, double& x, double x1, double x2, bool wantMax,
                       bool absolute) const {
  int lo, hi;
  if (!getXBoundsIdx(lo, hi, x1, x2)) return false;
  int best = lo;
  double bestVal = absolute ? std::fabs(mYVals[lo]) : mYVals[lo];
  for (int i = lo + 1; i <= hi; ++i) {
    double v = absolute ? std::fabs(mYVals[i]) : mYVals[i];
    // Minima: the last of equal values wins; maxima: the first.
    if (wantMax ? v > bestVal : v <= bestVal) {
      best = i;
      bestVal = v;
    }
  }
  y = mYVals[best];
  x = mXVals[best];
  return true;
}

bool TWfmUtil::getMinYAndX(double& y, double& x, double x1, double x2) const {
  return extreme(y, x, x1, x2, false, false);
}

bool TWfmUtil::getMaxYAndX(double& y, double& x, double x1, double x2) const {
  return extreme(y, x, x1, x2, true, false);
}

bool TWfmUtil::getMinAbsYAndX(double& y, double& x, double x1, double x2) const {
  return extreme(y, x, x1, x2, false, true);
}

bool TWfmUtil::getMaxAbsYAndX(double& y, double& x, double x1, double x2) const {
  return extreme(y, x, x1, x2, true, true);
}

double TWfmUtil::getIntegVal(double x1, double x2, double level, bool above) const {
  int lo, hi;
  if (!getXBoundsIdx(lo, hi, x1, x2)) return -1.0;
  // The window's upper index was widened by one point unless it is the last point; the area
  // ends at x2's own point in both cases, so the last segment is not lost at the data's end.
  int last = searchIdx(x2);
  if (last > hi) last = hi;
  double sum = 0.0;
  // Trapezoid area of each segment whose right end is on the requested side of level; both ends
  // enter as magnitudes.
  for (int i = lo + 1; i <= last; ++i) {
    double d = mYVals[i] - level;
    if (above ? d > 0 : d < 0)
      sum += (std::fabs(d) + std::fabs(mYVals[i - 1] - level)) * (mXVals[i] - mXVals[i - 1]) / 2;
  }
  return sum;
}

double TWfmUtil::getXIntegUtl(double area, double x1, double level) const {
  int lo, hi;
  if (!getXBoundsIdx(lo, hi, x1, DBL_MAX)) return -DBL_MAX;
  double sum = 0.0;
  for (int i = lo; i < hi; ++i) {
    // Each segment's area from level is added as a magnitude, and the segment's left x is returned
    // once the sum reaches area: with y 1 on unit steps, level 0 and area 2, the second segment
    // reaches 2 and x[1] is returned.
    sum += std::fabs((mYVals[i + 1] + mYVals[i] - 2 * level) * (mXVals[i + 1] - mXVals[i]) / 2);
    if (sum >= area) return mXVals[i];
  }
  return -DBL_MAX;
}

double TWfmUtil::getYAverage(double x1, double x2) const {
  int lo, hi;
  if (!getXBoundsIdx(lo, hi, x1, x2)) return DBL_MAX;
  double sum = 0.0;
  for (int i = lo; i <= hi; ++i) sum += mYVals[i];
  return sum / (mXVals[hi] - mXVals[lo]);
}

double TWfmUtil::getYValRMS(double x1, double x2) const {
  int lo, hi;
  if (!getXBoundsIdx(lo, hi, x1, x2)) return -1.0;
  double sum = 0.0;
  for (int i = lo; i <= hi; ++i) sum += mYVals[i] * mYVals[i];
  return std::sqrt(sum / (hi - lo + 1));
}

bool TWfmUtil::isValidNum(double x) { return -DBL_MAX < x && x < DBL_MAX; }

double TWfmUtil::interpolate1D(double x, double x0, double y0, double x1, double y1) {
  return y0 + (x - x0) * (y1 - y0) / (x1 - x0);
}

double TWfmUtil::interpolate2D(double q11, double q12, double q21, double q22, double x1,
                               double x2, double y1, double y2, double x, double y) {
  // Bilinear interpolation over the rectangle: q11 sits at (x1,y1), q21 at (x2,y1), q12 at
  // (x1,y2), and q22 at (x2,y2).
  return (q11 * (x2 - x) * (y2 - y) + q21 * (x - x1) * (y2 - y) + q12 * (x2 - x) * (y - y1) +
          q22 * (x - x1) * (y - y1)) /
         ((x2 - x1) * (y2 - y1));
}

double TWfmUtil::sGetValue(const std::string& text) {
  std::string t = trimmed(text);
  static const struct {
    char letter;
    double factor;
  } kSuffix[] = {{'T', 1e12}, {'G', 1e9},  {'M', 1e6},  {'K', 1e3},
                 {'m', 1e-3}, {'u', 1e-6}, {'n', 1e-9}, {'p', 1e-12}};
  double factor = 1.0;
  // When several letters appear, table order decides: the first found is applied and all its
  // occurrences are blanked, so "2.5n" reads 2.5 times 1e-9, and the stream leaves any text after
  // the number unread.
  for (const auto& s : kSuffix) {
    if (t.find(s.letter) == std::string::npos) continue;
    for (char& c : t)
      if (c == s.letter) c = ' ';
    factor = s.factor;
    break;
  }
  std::istringstream in(t);
  // The classic locale keeps the decimal point a period, whatever the global locale is.
  in.imbue(std::locale::classic());
  double value = 0.0;
  if (!(in >> value)) throw t;
  return value * factor;
}

}  // namespace KRV
