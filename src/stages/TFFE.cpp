#include "TFFE.h"

#include <algorithm>
#include <cmath>

#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TDouble.h"
#include "TFIRKernels.h"
#include "TTextUtil.h"
#include "topdefine.h"

namespace KRV {

KRV_REGISTER_STAGE(TFFE, "FFE");

namespace {

const char* const kKeys[TFFE::NUM_KEYS] = {"FFE_PARM_PRE1", "FFE_PARM_MAIN", "FFE_PARM_POS1",
                                           "FFE_PARM_POS2", "FFE_PARM_POS3", "FFE_PARM_TAPS"};
const char* const kDescs[TFFE::NUM_KEYS] = {
    "Tap weight for the pre-cursor",   "Tap weight for the signal cursor",
    "Tap weight for the post-cursor 1", "Tap weight for the post-cursor 2",
    "Tap weight for the post-cursor 3", "Tap weight for all the cursors"};

// Taps at or below this magnitude at either end of the list are dropped.
const double kTapFloor = 1e-12;

}  // namespace

TFFE::TFFE()
    : TSubStage("FFE", "FFE", NUM_KEYS, nullptr) {}

TFFE::TFFE(const std::string& instName, const TAMIParam* tree, TAMIModel* owner)
    : TSubStage("FFE", instName, NUM_KEYS, owner) {
  initialize(tree);
}

TFFE::~TFFE() {}

TSubStage* TFFE::clone(const std::string& instName, const TAMIParam* tree,
                       TAMIModel* owner) const {
  return new TFFE(instName, tree, owner);
}

bool TFFE::initialize(const TAMIParam* tree) {
  nameKeys(kKeys, kDescs, NUM_KEYS);
  keepTaps(tapValues(readTaps(tree)));
  mImpResp.clear();
  return true;
}

// Only a preset table can have given the stage a tap list of its own.
TFFE::TapList TFFE::readTaps(const TAMIParam* tree) {
  TapList list;
  TAMIParam::ParmNode* taps = tree ? tree->getValue(mCfgKeys[PARM_TAPS], TAMIParam::STRING)
                                   : nullptr;
  list.whole = taps != nullptr;
  if (taps) {
    taps->value.strVal = upperCase(taps->value.strVal);
    list.derived = taps->value.strVal.find('X') != std::string::npos;
  }
  list.text = taps ? taps->value.strVal : mCfgVals[PARM_TAPS];
  // Commas become blanks, then any white space separates the taps.
  TTextUtil::StrList words;
  TTextUtil::splitWords(TTextUtil::replaceText(list.text, ",", " "), words);
  for (const std::string& word : words) list.items.push_back({word, PARM_TAPS});
  if (!taps) {
    readSingleTaps(tree, list);
    return list;
  }
  // The whole list wins over the single taps, which are then not read (a value one of them
  // holds here came from a preset table).
  for (int i = PARM_PRE1; i <= PARM_POS3; ++i)
    if (tree->getValue(mCfgKeys[i], TAMIParam::STRING) || !mCfgVals[i].empty())
      noteIgnored(i, mCfgKeys[PARM_TAPS] + " gives all the taps");
  if (words.empty())
    noteValue(valueLabel(PARM_TAPS) +
              " holds no tap: the stage passes impulse responses and waves through unchanged");
  return list;
}

void TFFE::readSingleTaps(const TAMIParam* tree, TapList& list) {
  for (int i = PARM_PRE1; i <= PARM_POS3; ++i) {
    TAMIParam::ParmNode* node = tree ? tree->getValue(mCfgKeys[i], TAMIParam::STRING) : nullptr;
    // The stage's own value (a preset table's, or the derived main tap's mark from an earlier
    // reading) takes the rule of one from the string: its last item.
    const std::string own = singleValue(i, mCfgVals[i]);
    std::string value = node ? singleValue(i, node->value.strVal) : std::string();
    setGivenEmpty(i, node && value.empty());
    // A key given without any item counts as absent: the stage needs a text for each tap. A
    // main tap the table gave is kept; without one it is derived from the others.
    if (value.empty()) {
      if (i == PARM_MAIN && (own.empty() || own == "X" || own == "x")) {
        value = "X";
        list.derived = true;
      } else {
        value = own.empty() ? std::string("0.0") : own;
      }
      if (node) noteEmpty(i, value == "X" ? "the main tap derived from the others (X)" : value);
    }
    mCfgVals[i] = value;
    list.items.push_back({value, i});
  }
}

// Every tap but the derived one (the first "X") reads as a number, named by its key; the
// derived one is 1 less the others' magnitudes.
std::vector<double> TFFE::tapValues(const TapList& list) {
  const std::vector<TapText>& items = list.items;
  int first = -1;
  std::vector<double> all(items.size(), 0.0);
  double sum = 0.0;
  mSumKey = list.whole || !mCfgVals[PARM_TAPS].empty() ? PARM_TAPS : PARM_MAIN;
  double largest = -1.0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (list.derived && first < 0 && items[i].text == "X") {
      first = static_cast<int>(i);
      continue;
    }
    all[i] = items[i].key == PARM_TAPS ? itemOf(PARM_TAPS, items[i].text, list.text)
                                        : numberOf(items[i].key);
    sum += std::fabs(all[i]);
    if (std::fabs(all[i]) > largest) {
      largest = std::fabs(all[i]);
      mSumKey = items[i].key;
    }
  }
  if (first >= 0) {
    // A sum beyond the bound has no tap to give.
    if (!(sum < MAX_MAGNITUDE))
      refuseSetting(mSumKey,
                    beyondBound(sum, mSumKey, "the sum of the other taps' magnitudes") +
                        "; the main tap cannot be derived from it",
                    true);
    all[first] = TDouble::valueOf(stringify<double>(1.0 - sum));
  }
  return all;
}

// The taps from the first to the last above the floor (all of them when none is), and the
// largest of them, the first on ties, as the main one.
void TFFE::keepTaps(const std::vector<double>& all) {
  int lo = -1, hi = -1;
  for (size_t i = 0; i < all.size(); ++i) {
    if (std::fabs(all[i]) > kTapFloor) {
      if (lo < 0) lo = static_cast<int>(i);
      hi = static_cast<int>(i);
    }
  }
  if (lo < 0) {
    lo = 0;
    hi = static_cast<int>(all.size()) - 1;
  }
  mTapWgts.assign(all.begin() + lo, all.begin() + (hi + 1));
  mNumTaps = static_cast<int>(mTapWgts.size());

  mMainIdx = mNumTaps > 0 ? 0 : -1;
  for (int i = 1; i < mNumTaps; ++i)
    if (mTapWgts[i] > mTapWgts[mMainIdx]) mMainIdx = i;
}

bool TFFE::setup() {
  mImpResp.clear();
  // An output is at most the taps' magnitudes summed times the largest input.
  double sum = 0.0;
  for (double tap : mTapWgts) sum += std::fabs(tap);
  if (!checkMagnitude(sum, mSumKey, "the sum of the taps' magnitudes")) return false;
  int spb = 0;
  if (!checkNumSamp(spb) ||
      !checkSpan(static_cast<double>(mNumTaps) * spb, mCfgKeys[PARM_TAPS], "the tap response"))
    return false;
  mImpResp.assign(static_cast<size_t>(mNumTaps) * static_cast<size_t>(spb), 0.0);
  for (int k = 0; k < mNumTaps; ++k) mImpResp[static_cast<size_t>(k) * spb] = mTapWgts[k];
  return true;
}

bool TFFE::reset() { return true; }

// The causal FIR of the impulse response, as the default block processing computes it, with
// only the taps' products: the impulse response holds tap k at k samples-per-bit and zeros
// between, and each output adds the products from the last tap to the first, as the direct
// sum over the whole response does. In AMI_GetWave the signal is continuous across blocks,
// steady at its first sample before the first block; otherwise silence precedes the block.
// Every output is computed the same way wherever the blocks are cut.
bool TFFE::calcTDResp(double* samples, int count, double*) {
  if (mImpResp.empty() || mNumTaps <= 0 || count <= 0 || !samples) return true;
  const size_t taps = static_cast<size_t>(mNumTaps);
  const size_t spb = mImpResp.size() / taps;
  const size_t reach = (taps - 1) * spb;
  const size_t n = static_cast<size_t>(count);
  const bool wave = inGetWave();

  // The inputs before the block: the stream's last ones, or silence.
  const double* past = nullptr;
  if (wave) {
    if (!mWaveStarted) {
      mLine.assign(reach, samples[0]);
      mWaveStarted = true;
    }
    past = mLine.data();
    // What the next block reaches back to, taken before the block is overwritten.
    mNext.resize(reach);
    if (n >= reach) {
      std::copy(samples + (n - reach), samples + n, mNext.begin());
    } else {
      std::copy(mLine.begin() + static_cast<long>(n), mLine.end(), mNext.begin());
      std::copy(samples, samples + n, mNext.begin() + static_cast<long>(reach - n));
    }
  }

  TFIRKernels::spacedSums(mTapWgts.data(), taps, spb, past, samples, n);
  if (wave) mLine.swap(mNext);
  return true;
}

}  // namespace KRV
