#ifndef KRV_TLNKSTAGE_H
#define KRV_TLNKSTAGE_H

#include <string>
#include <vector>

#include "TCfgObject.h"

namespace KRV {

class TAMIParam;

// A processing element of a model: configuration keys with text values and an impulse
// response. The stage-chain model is one, and so is every stage of its chain.
class TLnkStage : public TCfgObject {
public:
  TLnkStage();
  TLnkStage(int numKeys, int numMult = 0, const int* multIDs = nullptr);
  ~TLnkStage() override;

  bool checkCfg() override { return true; }
  virtual bool setup() = 0;
  virtual bool reset() = 0;
  using TCfgObject::initialize;
  virtual bool initialize(const TAMIParam* tree);

  // Index of the first candidate equal to the upper-cased value; -1 when none or count < 1.
  static int getEnumIdx(const std::string& value, const char* const* candidates, int count);

  // Stage values: true when the first character is 'T', 't', 'Y', 'y' or '1'.
  static bool isTrue(const std::string& value);
  // The last item of a comma list, items trimmed; empty when the list holds none.
  static std::string lastItem(const std::string& value);
  static std::string upperCase(const std::string& value);

  const std::vector<double>& getImpResp() const { return mImpResp; }

  // The value of key index read as a number (TDouble::valueOf, which raises a text that is no
  // number, an empty one or a missing key's included). The text is read again only when it
  // has changed since the last call: values asked for on every block cost no parsing.
  double getCfgNumber(int index) const;

protected:
  std::vector<double> mImpResp;

private:
  struct NumberCache {
    std::string text;
    double value = 0.0;
    bool valid = false;
  };
  mutable std::vector<NumberCache> mNumbers;
};

}  // namespace KRV

#endif
