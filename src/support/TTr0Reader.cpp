/*
 * Reads HSPICE waveform files in stages. openHeader checks the first block and the signal count,
 * parseLegends reads the signal types and names, and the float data are then walked twice:
 * countNumPnts counts complete points and parseData fills the arrays. Walk hides the block
 * structure and hands out one 4-byte value at a time across block boundaries; its cut flag makes a
 * file whose last block runs past the end be refused. With lazy reading only x values are kept,
 * and parseDataVal later rereads the file for one signal and caches it in mYData. mByteSwap, set
 * from the first header word, governs every integer and float decoded.
 */
#include "TTr0Reader.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>

#include "TFileUtil.h"
#include "TInteger.h"
#include "TTextUtil.h"

namespace KRV {

// Extension patterns shared by all readers; initStatic fills the list once and it is only read
// afterwards.
TWfmReader<double*>::StrList TTr0Reader::sExtVec;

namespace {

// Clears any earlier end-of-file or fail state first, since a seek on a failed stream does
// nothing. The result is false on any short read, so a caller never uses partly filled bytes.
bool readAt(std::istream& in, int64_t pos, unsigned char* buffer, std::size_t n) {
  in.clear();
  if (!in.seekg(pos)) return false;
  in.read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(n));
  return in.gcount() == static_cast<std::streamsize>(n);
}

// Text of a fixed-width field up to its first zero byte.
std::string fieldText(const unsigned char* bytes, std::size_t width) {
  // A field with no zero byte gives all of its width bytes.
  std::size_t n = 0;
  while (n < width && bytes[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(bytes), n);
}

}  // namespace

// Steps through the 4-byte values of the data blocks, from block to block, and stops at the
// end of the file or at the first value that cannot be read.
class TTr0Reader::Walk {
public:
  // Starting with mPos equal to mBlkEnd makes the first next() read a block header at start, which
  // must be the trailer of the block before the data.
  Walk(TTr0Reader& r, std::istream& in, int64_t start)
      : mR(r), mIn(in), mPos(start), mBlkEnd(start), mCut(false) {}

  bool next(float& value) {
    while (mPos >= mBlkEnd) {
      // Nothing follows the trailer at mBlkEnd, so the data end here.
      if (mBlkEnd >= mR.mFileSize - 4) return false;
      unsigned char word[4];
      // The count is read 8 bytes past the trailer and the stream is left at the block's data 20
      // bytes past it; an empty block (count 0) loops on to the next header.
      int64_t len = mR.getNextBlkSize(mIn, word, mBlkEnd, true);
      if (len < 0) {
        mCut = true;
        return false;
      }
      mPos = mBlkEnd + 20;
      // Example: a trailer at 1000 and a count of 50 give data from 1020 to 1220, where the
      // trailer lies.
      mBlkEnd = mPos + len;
      // A block whose data and trailer do not fit the file: the file was cut short.
      if (mBlkEnd + 4 > mR.mFileSize) mCut = true;
    }
    if (mPos + 4 > mR.mFileSize) return false;
    unsigned char bytes[4];
    // Reads sequentially: the stream already stands at mPos, from getNextBlkSize's seek or from
    // the previous read.
    mIn.read(reinterpret_cast<char*>(bytes), 4);
    if (mIn.gcount() != 4) return false;
    mPos += 4;
    value = mR.getByteValue(bytes, 0.0f);
    return true;
  }

  // One signal's value: the magnitude, in single precision, for a complex signal.
  bool signal(bool complex, float& value) {
    // A complex signal takes two consecutive values, real then imaginary; for example 3 and 4 give
    // 5.
    if (!next(value)) return false;
    if (!complex) return true;
    float im;
    if (!next(im)) return false;
    value = std::sqrt(value * value + im * im);
    return true;
  }

  // The walk met a block that the file ends inside of.
  bool cut() const { return mCut; }

private:
  TTr0Reader& mR;
  std::istream& mIn;
  int64_t mPos;
  int64_t mBlkEnd;
  bool mCut;
};

// Every constructor calls initStatic so that the extension list is ready before getExtVec is
// asked.
TTr0Reader::TTr0Reader(TMemMgr* mgr)
    : TWfmReader<double*>(mgr), mByteSwap(false), mFileSize(0), mDataStart(0), mCutShort(false) {
  initStatic();
}

// Parses at once; a failed parse leaves the reader with no points, since parseData's result is not
// kept.
TTr0Reader::TTr0Reader(const std::string& path, TMemMgr* mgr) : TTr0Reader(mgr) {
  parseData(path);
}

TTr0Reader::~TTr0Reader() {
  freeArrays();
  mCplxFlags.clear();
}

void TTr0Reader::initStatic() {
  // Constructors run in parallel threads; the list is filled once and only read after.
  static std::once_flag filled;
  std::call_once(filled, [] {
    if (sExtVec.empty()) {
      sExtVec.push_back("\\.[Tt][Rr]\\d+$");
      sExtVec.push_back("\\.[Aa][Cc]\\d+$");
    }
  });
}

// A fresh reader on the given manager; nothing this one has read is carried over.
TWfmReader<double*>* TTr0Reader::clone(TMemMgr* mgr) const { return new (mgr) TTr0Reader(mgr); }

const TWfmReader<double*>::StrList& TTr0Reader::getExtVec() const { return sExtVec; }

// Builds 32 bits most significant byte first: bytes 3 to 0 unswapped (little-endian), 0 to 3 with
// mByteSwap. For example 0A 00 00 00 unswapped gives 10. The memcpy reads the bits as a signed
// value.
template <>
int TTr0Reader::getByteValue<int>(const unsigned char* bytes, int) const {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits = (bits << 8) | bytes[mByteSwap ? i : 3 - i];
  int32_t value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The same byte order as the int form, with the bits read as a float.
template <>
float TTr0Reader::getByteValue<float>(const unsigned char* bytes, float) const {
  uint32_t bits = 0;
  for (int i = 0; i < 4; ++i) bits = (bits << 8) | bytes[mByteSwap ? i : 3 - i];
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

int64_t TTr0Reader::getNextBlkSize(std::istream& in, unsigned char* word, int64_t pos,
                                   bool floatItems) {
  // pos is the trailer of the block before. The next block's 16-byte header starts at pos + 4 and
  // holds its item count 4 bytes in, at pos + 8.
  if (!readAt(in, pos + 8, word, 4)) return -1;
  const int64_t count = getByteValue(word, 0);
  // A negative count is refused like an unreadable header.
  if (count < 0) return -1;
  in.clear();
  if (!in.seekg(pos + 20)) return -1;
  // For example 25 header items give 200 bytes, and 25 data items give 100.
  return count * (floatItems ? 4 : 8);
}

bool TTr0Reader::parseLegends(std::istream& in, int numSigs, int64_t& headEnd) {
  mSigNames.assign(numSigs, std::string());
  mCplxFlags.assign(numSigs, false);
  unsigned char field[16];
  // Only the value 2 in the 8 bytes at 280 means that a type field per signal follows; types 1 and
  // 8 mark complex signals.
  if (!readAt(in, 280, field, 8)) return false;
  std::string xType = fieldText(field, 8);
  int64_t pos = 288;
  if (TInteger::valueOf(xType) == 2) {
    for (int i = 0; i < numSigs; ++i, pos += 8) {
      if (!readAt(in, pos, field, 8)) return false;
      int type = TInteger::valueOf(fieldText(field, 8));
      mCplxFlags[i] = type == 1 || type == 8;
    }
  } else {
    // Without type fields the names are still read from past where those fields would end, 8 bytes
    // per signal after 288.
    pos = 288 + 8 * static_cast<int64_t>(numSigs);
  }

  // One 16-byte piece; a piece that ends a header block continues in the next one.
  auto piece = [&](std::string& text, bool& goesOn) {
    if (!readAt(in, pos, field, 16)) return false;
    pos += 16;
    text = fieldText(field, 16);
    // A piece whose last byte is not a blank is taken to continue in the next one.
    goesOn = field[15] != ' ';
    // Matches only on exact arrival at the trailer. For example, with headEnd 340 the piece ending
    // at 336 moves pos to the next block's data at 356, and headEnd moves past that block's
    // trailer.
    if (pos == headEnd - 4) {
      unsigned char word[4];
      int64_t len = getNextBlkSize(in, word, pos, false);
      if (len < 0) return false;
      pos += 20;
      headEnd = pos + len + 4;
    }
    return true;
  };

  std::string text;
  bool goesOn = false;
  if (!piece(text, goesOn)) return false;
  // The first piece names the x axis and never continues.
  mXName = text;
  for (int i = 0; i < numSigs; ++i) {
    std::string name;
    if (!piece(text, goesOn)) return false;
    name = text;
    // A name takes at most 7 more pieces, and none is added once it is longer than 96 characters.
    for (int pieces = 1; goesOn && name.size() <= 96 && pieces < 8; ++pieces) {
      if (!piece(text, goesOn)) return false;
      name += text;
    }
    mSigNames[i] = trimSpace(name);
  }
  return numSigs > 0;
}

bool TTr0Reader::countNumPnts(std::istream& in, int numSigs) {
  // Walks the data once without storing anything; a point counts only when x and every signal's
  // value or values are all present.
  Walk walk(*this, in, mDataStart);
  int64_t count = 0;
  float v;
  // The count stops at INT_MAX so that it fits mNumPnts.
  while (count < INT_MAX && walk.next(v)) {
    bool whole = true;
    for (int i = 0; i < numSigs && whole; ++i) whole = walk.signal(mCplxFlags[i], v);
    if (!whole) break;
    ++count;
  }
  mNumPnts = static_cast<int>(count);
  // parseData refuses a file with a block that runs past its end, even when points were counted.
  mCutShort = walk.cut();
  return count != 0;
}

bool TTr0Reader::openHeader(std::istream& in, const std::string& path, int& numSigs,
                            int64_t& headEnd) {
  unsigned char word[8];
  // The first block's item count sits at offset 4. A big-endian count below 2^24 has a zero first
  // byte, which selects mByteSwap.
  if (!readAt(in, 4, word, 4)) return logFailure("HSPICE", path, "is too short for a header block");
  mByteSwap = word[0] == 0;
  const int64_t n0 = getByteValue(word, 0);
  // headEnd lies past the first block: 16 header bytes, 8 per item and 4 trailer bytes; for
  // example 40 items give 340.
  headEnd = n0 * 8 + 20;
  if (n0 <= 0 || headEnd > mFileSize) return logFailure("HSPICE", path, "first block does not fit the file");
  int a = 0, b = 0;
  try {
    if (!readAt(in, 16, word, 8)) return logFailure("HSPICE", path, "is too short for a header block");
    // Two 4-character counts at 16 and 20 give a + b - 1 signals; for example 1 and 3 give 3.
    a = TInteger::valueOf(fieldText(word, 4));
    b = TInteger::valueOf(fieldText(word + 4, 4));
  } catch (const std::string&) {
    return logFailure("HSPICE", path, "variable counts are not numbers");
  }
  const int64_t n = static_cast<int64_t>(a) + b - 1;
  if (n <= 0) return logFailure("HSPICE", path, "names no signal");
  // Each name needs at least one 16-byte piece, so a larger count cannot fit the file; this also
  // bounds the arrays that parseLegends assigns.
  if (n * 16 > mFileSize) return logFailure("HSPICE", path, "signal count exceeds what the file holds");
  numSigs = static_cast<int>(n);
  return true;
}

bool TTr0Reader::parseData(const std::string& path) {
  mFilePath = path;
  // A reused reader gives up what it read before.
  freeArrays();
  mSigNames.clear();
  mCplxFlags.clear();
  mNumPnts = 0;

  // The open is bounded by WAVEFORM_LIMIT; a refused or missing file gets the state's text in the
  // failure line.
  TInputFile in(path, TFileUtil::WAVEFORM_LIMIT);
  if (!in.is_open())
    return logFailure("HSPICE", path, TFileUtil::stateText(in.state(), TFileUtil::WAVEFORM_LIMIT));
  mFileSize = in.size();
  int numSigs = 0;
  int64_t headEnd = 0;
  if (!openHeader(in, path, numSigs, headEnd)) return false;
  bool legends = false;
  try {
    legends = parseLegends(in, numSigs, headEnd);
  } catch (const std::string&) {
    legends = false;
  }
  if (!legends) {
    // Partly read names and flags are dropped, so a failed reader lists no signals.
    mSigNames.clear();
    mCplxFlags.clear();
    return logFailure("HSPICE", path, "header is cut short or malformed");
  }
  // The data walk begins at the trailer of the last header block, as Walk expects.
  mDataStart = headEnd - 4;
  const bool counted = countNumPnts(in, numSigs);
  if (mCutShort) {
    // A cut file is refused whole, even when complete points come before the cut.
    mNumPnts = 0;
    return logFailure("HSPICE", path, "is cut short: a data block runs past the end of the file");
  }
  if (!counted) return logFailure("HSPICE", path, "holds no complete point");

  // One spare slot past the last point takes a trailing x value; for example 100 points take 101
  // doubles per array.
  const std::size_t slots = static_cast<std::size_t>(mNumPnts) + 1;
  mXData = newValues(slots);
  std::fill(mXData, mXData + slots, 0.0);
  mYData.assign(numSigs, nullptr);
  // With mLazyRead the signal pointers stay null until parseDataVal fills them.
  if (!mLazyRead) {
    for (double*& y : mYData) {
      y = newValues(slots);
      std::fill(y, y + slots, 0.0);
    }
  }
  Walk walk(*this, in, mDataStart);
  float v;
  // An x value that no complete point follows (a closing mark) lands in the spare slot.
  for (int i = 0; i <= mNumPnts && walk.next(v); ++i) {
    mXData[i] = v;
    if (i == mNumPnts) break;
    for (int k = 0; k < numSigs; ++k) {
      // The count above already found each of these points complete. Values are read even when not
      // stored, to keep the walk in step with the layout.
      walk.signal(mCplxFlags[k], v);
      if (mYData[k]) mYData[k][i] = v;
    }
  }
  return true;
}

bool TTr0Reader::readValues(std::istream& in, int signal, double* target) {
  // Rereads every point from the start and passes over other signals' values, because each point
  // holds all signals one after the other.
  Walk walk(*this, in, mDataStart);
  float v;
  const int numSigs = static_cast<int>(mCplxFlags.size());
  for (int i = 0; i < mNumPnts; ++i) {
    if (!walk.next(v)) return false;
    for (int k = 0; k < numSigs; ++k) {
      if (!walk.signal(mCplxFlags[k], v)) return false;
      if (k == signal) target[i] = v;
    }
  }
  return true;
}

double* TTr0Reader::parseDataVal(int k) {
  if (k < 0 || k >= static_cast<int>(mYData.size())) return nullptr;
  if (mYData[k]) return mYData[k];
  TInputFile in(mFilePath, TFileUtil::WAVEFORM_LIMIT);
  // A different size is taken as a changed file, since the offsets from the first parse would no
  // longer hold.
  if (!in.is_open() || in.size() != mFileSize) {
    logFailure("HSPICE", mFilePath, "changed or vanished before its signal was read");
    return nullptr;
  }
  const std::size_t slots = static_cast<std::size_t>(mNumPnts) + 1;
  double* values = newValues(slots);
  std::fill(values, values + slots, 0.0);
  // The spare slot stays 0: only mNumPnts points are read.
  if (!readValues(in, k, values)) {
    freeValues(values);
    logFailure("HSPICE", mFilePath, "data cut short while reading a signal");
    return nullptr;
  }
  // Cached, so that later requests for k return this array without rereading.
  mYData[k] = values;
  return values;
}

}  // namespace KRV
