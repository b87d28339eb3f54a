/*
 * Reads a stage's configuration values from a parameter tree and turns them into numbers, words
 * and switches, and gives the default FIR block processing. nameKeys sizes and names the keys
 * first; readValues then fills mCfgVals, and numberOf, integerOf and itemOf go through
 * cachedNumber, which parses a text again only when it changed. A refused number logs message 21
 * and rethrows its TValueError. Warnings pass through noteValue, once per text, to the host model
 * when there is one and otherwise to the logger. The timing helpers read the host's sample
 * interval and bit time and raise a fatal line when either cannot be used.
 */
#include "TSubStage.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "TAMIInterface.h"
#include "TAMIMessage.h"
#include "TAMIParam.h"
#include "TDouble.h"
#include "TFIRBlock.h"
#include "TLogger.h"
#include "TTextUtil.h"
#include "TValueError.h"
#include "topdefine.h"

namespace KRV {

// mOwner is declared before mHost, so mHost's initializer sees it already set. An owner whose
// asModel gives null leaves both pointers null, and getSampInt and getBitTime then raise a fatal
// line.
TSubStage::TSubStage(const std::string& typeTag, const std::string& instName, int numKeys,
                     TAMIInterface* owner, int numMult, const int* multIDs)
    : TLnkStage(numKeys, numMult, multIDs),
      mOwner(owner ? owner->asModel() : nullptr),
      mTypeTag(typeTag),
      mInstName(instName),
      mIsSetup(false),
      mHost(mOwner ? owner : nullptr),
      mKeyTable(nullptr),
      mReach(0),
      mFiniteAt(nullptr),
      mFiniteCount(0) {}

TSubStage::~TSubStage() {}

bool TSubStage::inGetWave() const {
  return mHost && mHost->getCallPhase() == TAMIInterface::PHASE_GETWAVE;
}

// An empty response, a count of zero or less, or null samples leaves the block untouched and still
// returns true.
bool TSubStage::calcTDResp(double* samples, int count, double*) {
  if (mImpResp.empty() || count <= 0 || !samples) return true;
  const size_t n = static_cast<size_t>(count);
  if (!inGetWave()) {
    // A fresh block primed with 0.0 keeps no state, so each call outside AMI_GetWave is filtered
    // as if silence came before it.
    TFIRBlock column;  // silence before the column
    column.start(mImpResp, 0.0);
    // The block is marked finite only when process returns true; wroteFinite then lets the model
    // skip its own pass over these samples.
    if (column.process(samples, n)) noteFinite(samples, count);
    return true;
  }
  // One stream from the first block on, steady at its first sample before it; a response of
  // another length is taken up from here (a stage that changes its taps in place says so).
  if (!mFIR) mFIR.reset(new TFIRBlock());
  // The first GetWave block seeds the history with samples[0] and leaves room for mReach taps, so
  // a response that grows later within that reach fits the running stream.
  if (!mFIR->started()) mFIR->start(mImpResp, samples[0], mReach);
  else if (mFIR->response().size() != mImpResp.size()) mFIR->change(mImpResp);
  if (mFIR->process(samples, n)) noteFinite(samples, count);
  return true;
}

// A stream that has not started needs nothing here, because its first GetWave block starts it from
// the current mImpResp.
void TSubStage::responseChanged() {
  if (mFIR && mFIR->started()) mFIR->change(mImpResp);
}

std::vector<double> TSubStage::getHistory() const {
  return mFIR ? mFIR->history() : std::vector<double>();
}

// An empty tag is skipped because it would match everywhere. For example, with tag "CTLE" and
// instance "CTLE2", the key "CTLE_GAIN" reads "CTLE2_GAIN".
void TSubStage::cnvInstTag() {
  if (mInstName == mTypeTag || mTypeTag.empty()) return;
  for (std::string& key : mCfgKeys) key = TTextUtil::replaceText(key, mTypeTag, mInstName);
}

// The table is kept by address, so the stage reads it again later (unsetText, enumOf).
void TSubStage::nameKeys(const TKeyTable& table) {
  mKeyTable = &table;
  mCfgKeys = table.names();
  cnvInstTag();
  mCfgDesc = table.descriptions();
  mCfgVals.resize(mCfgKeys.size());
}

// A negative count is taken as zero. keys and descs must each hold count entries.
void TSubStage::nameKeys(const char* const* keys, const char* const* descs, int count) {
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  mCfgKeys.assign(keys, keys + n);
  cnvInstTag();
  mCfgDesc.assign(descs, descs + n);
  mCfgVals.resize(n);
}

namespace {

// The logger raises the fatal line. The throw only keeps the [[noreturn]] promise if it ever
// returned.
[[noreturn]] void invalidSetting(const char* key) {
  TLogger::getInstance()->logMsg(TLogger::FATAL,
                                 TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED), key);
  throw std::string(key);  // not reached: a fatal line raises
}

}  // namespace

double TSubStage::getSampInt() const {
  if (!mHost) invalidSetting("MDL_SAMP_INT");
  return mHost->stageSampInt();
}

double TSubStage::getBitTime() const {
  if (!mHost) invalidSetting("MDL_BIT_TIME");
  return mHost->stageBitTime();
}

// For example, a bit of 1e-10 s at a step of 1e-12 s gives round(100) = 100. A bit shorter than
// half a step rounds to 0 and is returned; checkNumSamp refuses that. An infinite ratio fails the
// bound test.
int TSubStage::getNumSamp() const {
  const double step = getSampInt();
  const double bit = getBitTime();
  if (!(step > 0.0) || !std::isfinite(step)) invalidSetting("MDL_SAMP_INT");
  if (!(bit > 0.0) || !std::isfinite(bit)) invalidSetting("MDL_BIT_TIME");
  const double ratio = std::round(bit / step);
  if (!(ratio <= std::numeric_limits<int>::max())) invalidSetting("MDL_SAMP_INT");
  return static_cast<int>(ratio);
}

// The count is truncated toward zero: 250 samples at 1e-12 s with a 1e-10 s bit give 2.5, so 2. A
// negative count gives negative bits, hence the check on the absolute value.
int TSubStage::getNumBits(int count) const {
  const double step = getSampInt();
  const double bit = getBitTime();
  if (!(step > 0.0) || !std::isfinite(step)) invalidSetting("MDL_SAMP_INT");
  if (!(bit > 0.0) || !std::isfinite(bit)) invalidSetting("MDL_BIT_TIME");
  const double bits = std::trunc(count * step / bit);
  if (!(std::fabs(bits) <= std::numeric_limits<int>::max())) invalidSetting("MDL_BIT_TIME");
  return static_cast<int>(bits);
}

namespace {

// Both lines are at error level. The reason line is written only when there is one, then message
// 21 names the key.
void logRefusal(const std::string& reason, const char* key) {
  TLogger* logger = TLogger::getInstance();
  if (!reason.empty())
    logger->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT), reason.c_str());
  logger->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED), key);
}

}  // namespace

// Both timing keys are refused because either one may be the wrong value. The reason is logged
// once, with MDL_BIT_TIME.
bool TSubStage::checkNumSamp(int& spb) const {
  spb = getNumSamp();
  if (spb >= 1 && spb <= MAX_SAMP_PER_BIT) return true;
  const std::string reason = mInstName + ": a bit time of " + stringify<double>(getBitTime()) +
                             " s at a sample interval of " + stringify<double>(getSampInt()) +
                             " s gives " + stringify<int>(spb) +
                             " samples per bit; the stage takes 1 to " +
                             stringify<int>(MAX_SAMP_PER_BIT);
  logRefusal(reason, "MDL_BIT_TIME");
  logRefusal(std::string(), "MDL_SAMP_INT");
  return false;
}

// The length arrives as a double, so a product of huge values is compared without overflowing an
// int.
bool TSubStage::checkSpan(double length, const std::string& key, const std::string& what) const {
  if (length <= MAX_SPAN) return true;
  logRefusal(mInstName + ": " + what + " would be " + stringify<double>(length) +
                 " samples long, more than " + stringify<double>(MAX_SPAN),
             key.c_str());
  return false;
}

// An index out of range returns false and changes nothing.
bool TSubStage::readValue(const TAMIParam* tree, int index, int rules) {
  if (index < 0 || static_cast<size_t>(index) >= mCfgKeys.size()) return false;
  // Guards a stage whose keys were set without nameKeys, so mCfgVals[index] below exists.
  if (mCfgVals.size() < mCfgKeys.size()) mCfgVals.resize(mCfgKeys.size());
  TAMIParam::ParmNode* node = tree ? tree->getValue(mCfgKeys[index], TAMIParam::STRING) : nullptr;
  // A value the tree does not give (a preset table's) takes the same rules.
  std::string value = node ? node->value.strVal : mCfgVals[index];
  if (rules & LAST_ITEM) value = singleValue(index, value);
  if (rules & UPPER_CASE) value = upperCase(value);
  mCfgVals[index] = value;
  // Only a value the tree gave counts as given empty. An empty preset value left in mCfgVals does
  // not.
  const bool empty = node && trimmed(value).empty();
  setGivenEmpty(index, empty);
  if (empty)
    if (const char* used = unsetText(index)) noteEmpty(index, used);
  return node != nullptr;
}

const char* TSubStage::unsetText(int index) const {
  return mKeyTable ? mKeyTable->usedWhenEmpty(index) : nullptr;
}

// The vector grows only to record true; an index past its end already reads as false.
void TSubStage::setGivenEmpty(int index, bool empty) {
  if (index < 0) return;
  if (mGivenEmpty.size() <= static_cast<size_t>(index)) {
    if (!empty) return;
    mGivenEmpty.resize(static_cast<size_t>(index) + 1, false);
  }
  mGivenEmpty[index] = empty;
}

bool TSubStage::givenEmpty(int index) const {
  return index >= 0 && static_cast<size_t>(index) < mGivenEmpty.size() && mGivenEmpty[index];
}

void TSubStage::noteEmpty(int index, const std::string& used) const {
  noteValue(TValueError::emptyUsed(valueLabel(index), used));
}

void TSubStage::readValues(const TAMIParam* tree, int rules) {
  for (size_t i = 0; i < mCfgKeys.size(); ++i) readValue(tree, static_cast<int>(i), rules);
}

namespace {
// Returned by reference for an index out of range, so it must outlive every caller's use.
const std::string kNoText;
}  // namespace

const std::string& TSubStage::valueAt(int index) const {
  return index >= 0 && static_cast<size_t>(index) < mCfgVals.size() ? mCfgVals[index] : kNoText;
}

const std::string& TSubStage::keyAt(int index) const {
  return index >= 0 && static_cast<size_t>(index) < mCfgKeys.size() ? mCfgKeys[index] : kNoText;
}

std::string TSubStage::valueLabel(int index) const { return mInstName + ": " + keyAt(index); }

// Empty text and a text already noted are dropped. mNoted is filled before routing, so a text
// reaches neither the host nor the log twice.
void TSubStage::noteValue(const std::string& text) const {
  if (text.empty() || !mNoted.insert(text).second) return;
  if (mHost) {
    mHost->noteStageValue(text);
    return;
  }
  TLogger::getInstance()->logMsg(TLogger::WARNING, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT),
                                 text.c_str());
}

// Always returns false, so a caller can return its result directly.
bool TSubStage::refuseSetting(int index, const std::string& why, bool fatal) const {
  TLogger* logger = TLogger::getInstance();
  const std::string text =
      valueLabel(index) + " value \"" + valueAt(index) + "\" cannot be used: " + why;
  logger->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT), text.c_str());
  logger->logMsg(fatal ? TLogger::FATAL : TLogger::ERROR,
                 TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED), keyAt(index).c_str());
  return false;
}

// The stage's own source wins. Otherwise the first sub-configuration, in getSubCfg order, with a
// non-empty source is used.
std::string TSubStage::secretSource() const {
  if (!getSecretSource().empty()) return getSecretSource();
  std::vector<TCfgObject*> subs;
  getSubCfg(subs);
  for (const TCfgObject* sub : subs)
    if (sub && !sub->getSecretSource().empty()) return sub->getSecretSource();
  return std::string();
}

bool TSubStage::holdsBackFile(const std::string& key, const std::string& files,
                              bool plural) const {
  const std::string table = secretSource();
  if (table.empty()) return false;
  TLogger::getInstance()->logMsg(TLogger::WARNING, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT),
                                 (mInstName + ": " + files + " of " + key +
                                  (plural ? " are" : " is") +
                                  " not written: values of the stage come from the encrypted "
                                  "table " + table)
                                     .c_str());
  return true;
}

void TSubStage::refuseValue(int index) const {
  TLogger::getInstance()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                                 keyAt(index).c_str());
}

// The number of a key's value, from the cache while the text stays the same, or, without a
// cache, of one item of it (whole: the value, empty when the item is all of it).
template <typename T>
T TSubStage::cachedNumber(std::vector<TNumberCache<T> >* caches, int index,
                        const std::string& text, const std::string& whole) const {
  // Caches are indexed like mCfgVals and grow lazily to its size. An index outside it parses
  // without a cache.
  const bool cached = caches && index >= 0 && static_cast<size_t>(index) < mCfgVals.size();
  if (cached) {
    if (caches->size() < mCfgVals.size()) caches->resize(mCfgVals.size());
    if ((*caches)[index].holds(text)) return (*caches)[index].value();
  }
  std::string note;
  try {
    // This applies only when reading a whole value: an empty item of a list is left to the parser.
    // The second argument says whether an integer was asked for.
    if (whole.empty() && givenEmpty(index) && trimmed(text).empty())
      throw TValueError::emptyGiven(valueLabel(index), std::is_same<T, int>::value);
    // A value an encrypted table gave is named without its text or its number.
    const bool hidden = isHiddenText(text) || isHiddenText(whole);
    const T value = cached ? (*caches)[index].get(text, valueLabel(index), note, hidden)
                           : TNumberCache<T>::read(text, valueLabel(index), whole, note, hidden);
    noteValue(note);
    return value;
  } catch (const TValueError&) {
    refuseValue(index);
    throw;
  }
}

bool TSubStage::isHiddenText(const std::string& text) {
  return !text.empty() && TLogger::getInstance()->isHidden(text);
}

// This repeats cachedNumber's check without building the label or the try block.
double TSubStage::numberOf(int index) const {
  // A number at hand costs one comparison of texts: stages ask for some at every decision.
  if (index >= 0 && static_cast<size_t>(index) < mReals.size() &&
      static_cast<size_t>(index) < mCfgVals.size() && mReals[index].holds(mCfgVals[index]))
    return mReals[index].value();
  return cachedNumber(&mReals, index, valueAt(index), std::string());
}

int TSubStage::integerOf(int index) const {
  return cachedNumber(&mWholes, index, valueAt(index), std::string());
}

double TSubStage::itemOf(int index, const std::string& item) const {
  return itemOf(index, item, valueAt(index));
}

double TSubStage::itemOf(int index, const std::string& item, const std::string& whole) const {
  // An item that is the whole value is named as the value. Neither text is copied: a list of
  // many items is read item by item.
  static const std::string none;
  // The whole value is trimmed before comparing. For example, whole " 3.5 " with item "3.5" counts
  // as the value itself, so whole is passed empty and messages name the key's value. When whole is
  // all blanks, only an empty item counts as whole.
  const size_t first = whole.find_first_not_of(" \t\r\n");
  const size_t last = whole.find_last_not_of(" \t\r\n");
  const bool isWhole = first == std::string::npos
                           ? item.empty()
                           : whole.compare(first, last - first + 1, item) == 0;
  return cachedNumber<double>(nullptr, index, item, isWhole ? none : whole);
}

std::string TSubStage::singleValue(int index, const std::string& value) const {
  TTextUtil::StrList items;
  // A line that yields no items falls back to lastItem on the raw text.
  if (TTextUtil::parseTxtLine(value, items, ",", true) <= 0) return lastItem(value);
  if (items.size() == 1) return items.back();
  // What reads the key says what a list of numbers (or a decimal comma) is to it.
  if (TDouble::beginsNumber(items.back())) return value;
  noteValue(TValueError::listGiven(valueLabel(index), value, items.back(), isHiddenText(value)));
  return items.back();
}

// A text with no comma, or with fewer than two items, is returned unchanged. "X,Y" gives "Y" and a
// warning.
std::string TSubStage::textOf(int index) const {
  const std::string& value = valueAt(index);
  TTextUtil::StrList items;
  if (value.find(',') == std::string::npos ||
      TTextUtil::parseTxtLine(value, items, ",", true) < 2)
    return value;
  noteValue(TValueError::listGiven(valueLabel(index), value, items.back(), isHiddenText(value)));
  return items.back();
}

int TSubStage::enumOf(int index, const char* const* words, int count, Miss miss, int fallback,
                      const std::string& note, bool* known) const {
  // known starts false, so the empty-value return leaves it false.
  if (known) *known = false;
  const std::string value = textOf(index);
  if (trimmed(value).empty()) return -1;
  const int found = getEnumIdx(value, words, count);
  if (known) *known = found >= 0;
  if (found >= 0) return found;
  std::string list;
  // Builds the candidate list as "A, B, C" for the message. words must hold count entries, and
  // with WARN fallback must index one of them.
  for (int i = 0; i < count; ++i) list += (i ? ", " : "") + std::string(words[i]);
  const std::string text = valueLabel(index) + " value \"" + value + "\" is not one of " + list;
  if (miss == REFUSE) {
    TLogger::getInstance()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT),
                                   text.c_str());
    refuseValue(index);
    return -2;
  }
  noteValue(text + "; " + words[fallback] + " is used" + note);
  return fallback;
}

int TSubStage::enumOf(int index, Miss miss, const std::string& note, bool* known) const {
  if (!mKeyTable || index < 0 || index >= mKeyTable->size()) {
    if (known) *known = false;
    return -1;
  }
  const TKeyTable::Key& key = (*mKeyTable)[index];
  // Only a WORD key with a default uses its table default as the fallback; any other key falls
  // back to word 0.
  const int fallback = key.kind == TKeyTable::WORD && key.dflt ? mKeyTable->defaultWord(index) : 0;
  return enumOf(index, key.words, key.numWords, miss, fallback, note, known);
}

bool TSubStage::flagOf(int index) const { return flagOf(index, textOf(index)); }

bool TSubStage::flagOf(int index, const std::string& value) const {
  if (value.empty()) return false;
  if (isTrue(value)) return true;
  // The first character alone decides, so "no" and "0.5" both read as false without a warning.
  const char c = value[0];
  if (!(c == 'F' || c == 'f' || c == 'N' || c == 'n' || c == '0'))
    noteValue(valueLabel(index) + " value \"" + value +
              "\" is neither true nor false (T, Y or 1 for true; F, N or 0 for false); it is "
              "read as false");
  return false;
}

void TSubStage::noteIgnored(int index, const std::string& why) const {
  noteValue(valueLabel(index) + " is ignored: " + why);
}

bool TSubStage::checkMagnitude(double magnitude, int index, const std::string& what) const {
  // A NaN fails the "<" test just as an infinite or too large value does, so it is refused too.
  if (std::fabs(magnitude) < MAX_MAGNITUDE) return true;
  refuseSetting(index, beyondBound(magnitude, index, what));
  return false;
}

std::string TSubStage::beyondBound(double magnitude, int index, const std::string& what) const {
  // No number read from a hidden value is shown.
  const bool hidden = isHiddenText(valueAt(index));
  return what + (hidden ? std::string() : " of " + TValueError::shortest(magnitude)) +
         " is not below 2^512 (" + stringify<double>(MAX_MAGNITUDE) +
         "), the square root of the largest double: a sample through the stage could overflow";
}

}  // namespace KRV
