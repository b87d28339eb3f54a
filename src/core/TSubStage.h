#ifndef KRV_TSUBSTAGE_H
#define KRV_TSUBSTAGE_H

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "TKeyTable.h"
#include "TLnkStage.h"
#include "TNumberCache.h"
#include "TTextUtil.h"

namespace KRV {

class TAMIInterface;
class TAMIModel;
class TAMIParam;
class TFIRBlock;

// A stage of a model's chain: type tag, instance name, owning model, set-up flag and the
// filter stream of the default block processing.
class TSubStage : public TLnkStage {
public:
  // The owning model is taken through its interface part (asModel), so that the stage base
  // stands below the model.
  TSubStage(const std::string& typeTag, const std::string& instName, int numKeys,
            TAMIInterface* owner, int numMult = 0, const int* multIDs = nullptr);
  ~TSubStage() override;

  // Default block processing: the samples become the causal FIR of the stage's impulse
  // response. In AMI_GetWave consecutive blocks form one signal, steady at its first sample
  // before the first block, and each output is the same however the blocks are cut;
  // otherwise the block is preceded by silence.
  virtual bool calcTDResp(double* samples, int count, double* clockTimes);
  virtual bool isNLTV() const = 0;
  virtual bool isProxy() const { return false; }
  // A new stage of the same class built with these, owned by the caller.
  virtual TSubStage* clone(const std::string& instName, const TAMIParam* tree,
                           TAMIModel* owner) const = 0;
  // The parameter text the model's chain and records see in AMI_Init after this stage: a
  // stage that strips its own keys from it (a proxy) gives a copy of its own, any other the
  // text it was given.
  virtual char* privateParams(const char* text) { return const_cast<char*>(text); }

  // Renames every key by instance name when it differs from the type tag.
  void cnvInstTag();
  // The start of every stage's initialize: the key, description and value lists sized to the
  // table (values kept: a preset table's stay), the keys named and renamed by instance name
  // (cnvInstTag), and the descriptions written. The table, which must outlive the stage, also
  // says what an empty value stands for (unsetText).
  void nameKeys(const TKeyTable& table);
  // The same from parallel lists, for a stage that keeps no table.
  void nameKeys(const char* const* keys, const char* const* descs, int count);
  // The table the keys were named from; null when they were named from lists.
  const TKeyTable* getKeyTable() const { return mKeyTable; }
  // Sample interval and bit time: the owner's MDL_SAMP_INT and MDL_BIT_TIME read as numbers.
  double getSampInt() const;
  double getBitTime() const;
  // Samples per bit, rounded; whole bits in count samples. A time that is not positive, or
  // a ratio beyond the int range, is a fatal message.
  int getNumSamp() const;
  int getNumBits(int count) const;

  // Bounds on what a stage derives from its values, so that one mistyped value cannot take
  // all memory: samples per bit, and the length of an impulse response or history.
  static const int MAX_SAMP_PER_BIT = 1 << 20;
  static constexpr double MAX_SPAN = 4194304.0;
  // Samples per bit for a stage that spaces taps, windows or bits by them: false, with the
  // reason and message 21 for MDL_BIT_TIME and MDL_SAMP_INT, when a bit holds fewer than one
  // sample (rounded) or more than MAX_SAMP_PER_BIT.
  bool checkNumSamp(int& spb) const;
  // False, with the reason and message 21 naming the key, when a length in samples that the
  // key's value sets (with the samples per bit) exceeds MAX_SPAN.
  bool checkSpan(double length, const std::string& key, const std::string& what) const;
  // The bound on the magnitude of every coefficient, level and gain a stage applies to samples:
  // 2^512, the square root of the double range, so that such a number times a sample of the
  // same bound, and a sum of them weighted no more than that, stays finite. Impulse responses
  // in 1/s and waveforms in volts lie far inside it.
  static constexpr double MAX_MAGNITUDE = 0x1p512;
  // False, with a line naming the stage, the key, its value and the bound, and message 21 for
  // the key, when magnitude (what the key's value gives, named by what) is not below
  // MAX_MAGNITUDE (or is no number).
  bool checkMagnitude(double magnitude, int index, const std::string& what) const;
  // Why such a magnitude is refused, for the key's refusal (no number of a hidden value).
  std::string beyondBound(double magnitude, int index, const std::string& what) const;

  // Reads the value of every key that the tree holds; the rule flags apply in order. A key
  // the tree does not hold keeps its value (a preset table's), which the rules bring into the
  // same form. A key the tree gives an empty value counts as not given; when the stage has a
  // text for that case (unsetText), a warning says what is used.
  enum ValueRule { AS_IS = 0, LAST_ITEM = 1, UPPER_CASE = 2 };
  void readValues(const TAMIParam* tree, int rules);
  // True when the tree holds the key.
  bool readValue(const TAMIParam* tree, int index, int rules);
  // Whether the parameter string gave the key an empty value (no item at all).
  bool givenEmpty(int index) const;

  // The numbers of the stage's values, read the same way for every stage. An empty value, or
  // one that does not begin with a number, is refused: message 21 for the key, then a
  // TValueError naming the stage, the key and the value. Characters after the number are
  // ignored with a warning that names them and the number used, once per text. The text is
  // read again only when it has changed, so values asked for on every block cost no parsing.
  double numberOf(int index) const;
  int integerOf(int index) const;
  // One item of the key's list value (of whole, when given), read the same way.
  double itemOf(int index, const std::string& item) const;
  double itemOf(int index, const std::string& item, const std::string& whole) const;
  // For a key that takes one value: the last item of a comma list (the text itself when it
  // holds none), with a warning naming what is used when there are several. A list whose last
  // item begins with a number is kept whole: read as a number (numberOf, integerOf), a list is
  // refused; read as a word or a switch (enumOf, flagOf, textOf), its last item is used, with
  // that warning.
  std::string singleValue(int index, const std::string& value) const;
  // The index of the key's value among words (upper-case candidates; the value is compared in
  // upper case), -1 for an empty value. A value outside the list is refused with REFUSE: a line
  // naming the stage, the key, the value and the list, and message 21 for the key, at error
  // level; the result is then -2. With WARN the warning names them and what is used, the word
  // at fallback followed by note (its reason), and the result is fallback. known, when given,
  // says whether the value is one of the words.
  enum Miss { REFUSE, WARN };
  int enumOf(int index, const char* const* words, int count, Miss miss, int fallback,
             const std::string& note = std::string(), bool* known = nullptr) const;
  // The same over the words of the key's table entry, whose default is the fallback.
  int enumOf(int index, Miss miss, const std::string& note = std::string(),
             bool* known = nullptr) const;
  // A switch: true for a value that begins with T, t, Y, y or 1; false for an empty one or one
  // that begins with F, f, N, n or 0; any other value is read as false, with a warning. The
  // value is the key's single value (textOf), or the text given, for a stage that takes its
  // values whole.
  bool flagOf(int index) const;
  bool flagOf(int index, const std::string& text) const;
  // The value of a key read as one text (a file name, a word the stage compares itself).
  std::string textOf(int index) const;
  // A warning that the key's value, given, is not used, and why: "<label> is ignored: <why>".
  void noteIgnored(int index, const std::string& why) const;
  // Whether the text shows a value that an encrypted table gave (in any case): messages then
  // name the value "(hidden)" and quote no number read from it.
  static bool isHiddenText(const std::string& text);
  // A warning about a value, once per text: logged at once, or, while the owning model is
  // being built, kept for its parameter step, where msg collects.
  void noteValue(const std::string& text) const;
  // "<instance name>: <key>", as the messages about a value name it.
  std::string valueLabel(int index) const;
  // A value that reads but that the stage cannot use: a line naming the stage, the key, the
  // value and why ("<label> value \"<text>\" cannot be used: <why>"), then message 21 for the
  // key, at error level, or fatal (the logger raises it). False, for the caller to return.
  bool refuseSetting(int index, const std::string& why, bool fatal = false) const;

  // The encrypted table that gave the stage, or one of its sub-stages, a value still in use;
  // empty when none did.
  std::string secretSource() const;
  // True, with a warning naming the files and the key that names them, when files that would
  // show the stage's values are not to be written: values a vendor ships encrypted are not
  // stored in the clear.
  bool holdsBackFile(const std::string& key, const std::string& files, bool plural = false) const;

  const std::string& getTypeTag() const { return mTypeTag; }
  const std::string& getInstName() const { return mInstName; }
  TAMIModel* getOwner() const { return mOwner; }
  bool isSetup() const { return mIsSetup; }
  void setSetup(bool done) { mIsSetup = done; }
  // True while the owner runs an AMI_GetWave.
  bool inGetWave() const;
  // The last L - 1 inputs of the AMI_GetWave stream, oldest first (empty before it starts).
  std::vector<double> getHistory() const;
  // Whether the stage's block processing since forgetFinite found every one of samples[0 ..
  // count) finite as it wrote them (the default processing does), so that the model need not
  // pass over them again.
  bool wroteFinite(const double* samples, int count) const {
    return mFiniteAt == samples && mFiniteCount == count && samples;
  }
  void forgetFinite() { mFiniteAt = nullptr; }

protected:
  // What the stage uses for the key when it is not given, for the warning about a key given an
  // empty value ("0.0", "VCO_WAVE_SIN"); null where an empty value is one the key takes (a file
  // name: none) or the stage refuses one where it needs the number. The base answers from the
  // key table (TKeyTable::usedWhenEmpty), null without one.
  virtual const char* unsetText(int index) const;
  // A key given an empty value: the warning that says what is used instead.
  void noteEmpty(int index, const std::string& used) const;
  // Records whether the parameter string gave the key an empty value.
  void setGivenEmpty(int index, bool empty);

  // mImpResp changed in place during AMI_GetWave: from the next sample on the stream is
  // filtered with it (the whole past input counts).
  void responseChanged();
  // Before the stream starts: the response may later grow to this many taps.
  void reserveResponse(size_t taps) { mReach = std::max(mReach, taps); }
  // Samples[0 .. count) as the stage leaves them were found finite in the pass that wrote them
  // (a stage that changes them afterwards must not say so).
  void noteFinite(const double* samples, int count) {
    mFiniteAt = samples;
    mFiniteCount = count;
  }

  TAMIModel* mOwner;
  std::string mTypeTag;
  std::string mInstName;
  bool mIsSetup;

private:
  void refuseValue(int index) const;
  const std::string& valueAt(int index) const;
  const std::string& keyAt(int index) const;
  template <typename T>
  T cachedNumber(std::vector<TNumberCache<T> >* caches, int index, const std::string& text,
               const std::string& whole) const;

  // The owner as the base reaches it, through its interface part (the model's class is not
  // known here); null when there is no owner.
  TAMIInterface* mHost;
  const TKeyTable* mKeyTable;
  std::unique_ptr<TFIRBlock> mFIR;
  size_t mReach;
  const double* mFiniteAt;  // noteFinite's samples and count
  int mFiniteCount;
  mutable std::vector<TNumberCache<double> > mReals;
  mutable std::vector<TNumberCache<int> > mWholes;
  mutable std::set<std::string> mNoted;
  std::vector<bool> mGivenEmpty;
};

}  // namespace KRV

#endif
