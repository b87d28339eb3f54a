#ifndef KRV_TFFEOPT_H
#define KRV_TFFEOPT_H

#include <cstdio>
#include <string>
#include <vector>

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include "TSubStage.h"

namespace KRV {

class TAMIModel;
class TAMIParam;

// FFE tap optimiser: designs the least-squares (zero-forcing) taps that turn a channel's
// bit-spaced pulse response into a single unit cursor, then runs them one bit apart as the
// impulse response of the default block processing.
class TFFEOpt : public TSubStage {
public:
  enum Key { KEY_CHAN = 0, KEY_NPRE, KEY_NPOS, KEY_NORM, KEY_FILE, NUM_KEYS };

  // Registry prototype: no owner, empty key texts, no taps.
  TFFEOpt();
  TFFEOpt(const std::string& instName, const TAMIParam* tree, TAMIModel* owner);
  ~TFFEOpt() override;

  // Solves for the taps and places them one bit apart; false when they cannot be found, when a
  // bit holds fewer than one sample, or when the response would be too long to keep.
  bool setup() override;
  bool reset() override;
  using TLnkStage::initialize;
  bool initialize(const TAMIParam* tree) override;
  bool isNLTV() const override { return false; }
  TSubStage* clone(const std::string& instName, const TAMIParam* tree,
                   TAMIModel* owner) const override;
  static const TKeyTable& keyTable();

  // Reads the channel table and solves for the taps; false, with the reason logged, when the
  // table is missing or unusable or the system has no solution. A tap count or table cell
  // that is not a number raises its text.
  virtual bool calcWeight();

  // Debug listings: "**** Vector name:" (or Matrix) and the values in the given printf format
  // for one double, tab separated, between brackets, one line per matrix row, then an empty
  // line. Nothing without a file.
  static void dumpGslVector(std::FILE* file, const char* name, const gsl_vector* vector,
                            const char* format);
  static void dumpGslMatrix(std::FILE* file, const char* name, const gsl_matrix* matrix,
                            const char* format);

  int getNumWgts() const { return mNumWgts; }
  const std::vector<double>& getWgts() const { return mWgts; }

private:
  bool refuse(int key, const std::string& reason);
  // The steps of calcWeight; each false one has logged why.
  bool readTapCounts(int& pre, int& post);
  bool readChannel(std::vector<double>& t, std::vector<double>& v);
  bool samplePulse(const std::vector<double>& t, const std::vector<double>& v, int numW,
                   std::vector<double>& h);
  bool solveTaps(const std::vector<double>& h, int pre);
  void normaliseTaps();
  void writeResult(int pre) const;

  int mNumWgts;
  std::vector<double> mWgts;
};

}  // namespace KRV

#endif
