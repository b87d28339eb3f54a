#ifndef KRV_TWFMUTIL_H
#define KRV_TWFMUTIL_H

#include <string>

namespace KRV {

class TMemMgr;

// Measurements on one sampled signal: x ascending, n >= 1 points. Failures come back as the
// documented values (NONE, the largest double, -1, false).
class TWfmUtil {
public:
  enum POLARITY { RISE = 0, FALL = 1, EITHER = 2, NONE = 3 };

  // Without copy the caller's arrays are used as they are; with copy the object keeps its own
  // (on the heap, or through the manager when one is given).
  TWfmUtil(const double* x, const double* y, int n, bool copy = false, TMemMgr* mgr = nullptr);
  virtual ~TWfmUtil();

  POLARITY getFirstXDir(double level, double& x, double x0);
  POLARITY getLastXDir(double level, double& x, double x0);
  double getValueAtX(double x);
  int getLogicVal(double threshold, double x);
  double getValueAtY(double level, int count, POLARITY dir, double x0);
  double getYValDer(double x);
  double getLastXVal() const;
  bool getXBoundsIdx(int& lo, int& hi, double x1, double x2) const;
  int getNumXings(double level, double x1, double x2) const;
  bool getMinYAndX(double& y, double& x, double x1, double x2) const;
  bool getMaxYAndX(double& y, double& x, double x1, double x2) const;
  bool getMinAbsYAndX(double& y, double& x, double x1, double x2) const;
  bool getMaxAbsYAndX(double& y, double& x, double x1, double x2) const;
  double getIntegVal(double x1, double x2, double level, bool above) const;
  double getXIntegUtl(double area, double x1, double level) const;
  double getYAverage(double x1, double x2) const;
  double getYValRMS(double x1, double x2) const;

  int getNumVals() const { return mNumVals; }
  int getCursor() const { return mCursor; }

  static bool isValidNum(double x);
  static double interpolate1D(double x, double x0, double y0, double x1, double y1);
  static double interpolate2D(double q11, double q12, double q21, double q22, double x1,
                              double x2, double y1, double y2, double x, double y);
  // A number with an engineering suffix (T G M K m u n p); throws the text when none reads.
  static double sGetValue(const std::string& text);

  static double sDeltaX;

private:
  TWfmUtil(const TWfmUtil&) = delete;
  TWfmUtil& operator=(const TWfmUtil&) = delete;

  bool crosses(int i, double level) const;
  POLARITY segDir(int i, POLARITY previous) const;
  double crossX(int i, double level) const;
  int searchIdx(double v) const;
  bool extreme(double& y, double& x, double x1, double x2, bool wantMax, bool absolute) const;

  const double* mXVals;
  const double* mYVals;
  int mNumVals;
  int mOwnMode;
  int mCursor;
};

}  // namespace KRV

#endif
