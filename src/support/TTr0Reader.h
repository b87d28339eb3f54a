#ifndef KRV_TTR0READER_H
#define KRV_TTR0READER_H

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "TWfmReader.h"

namespace KRV {

// HSPICE waveform output (".tr0", ".ac0", ...): blocks of a 16-byte header, data and a 4-byte
// trailer; a text header with counts, types and 16-byte name pieces, then 4-byte floats, one
// point after the other (x, then each signal; a complex signal as real and imaginary part,
// read as its magnitude).
class TTr0Reader : public TWfmReader<double*> {
public:
  explicit TTr0Reader(TMemMgr* mgr = nullptr);
  TTr0Reader(const std::string& path, TMemMgr* mgr);
  ~TTr0Reader() override;

  TWfmReader<double*>* clone(TMemMgr* mgr) const override;
  const StrList& getExtVec() const override;
  // True when the header named at least one signal and the data hold a complete point. With
  // mLazyRead only the x values are read; parseDataVal reads a signal on request.
  bool parseData(const std::string& path) override;
  double* parseDataVal(int k) override;

  // From a position at the end of a block's data: moves the stream into the next block's data
  // and returns its length in bytes (items of 4 bytes, or of 8 for header blocks); -1 when the
  // block header cannot be read.
  int64_t getNextBlkSize(std::istream& in, unsigned char* word, int64_t pos, bool floatItems);
  // Counts the complete points of the data that follow the header.
  bool countNumPnts(std::istream& in, int numSigs);
  // Signal types and names; headEnd moves on when the names run into further header blocks.
  bool parseLegends(std::istream& in, int numSigs, int64_t& headEnd);
  template <typename T>
  T getByteValue(const unsigned char* bytes, T tag) const;

  static void initStatic();
  static StrList sExtVec;

  bool mByteSwap;
  std::vector<bool> mCplxFlags;

private:
  class Walk;
  bool openHeader(std::istream& in, const std::string& path, int& numSigs, int64_t& headEnd);
  bool readValues(std::istream& in, int signal, double* target);

  int64_t mFileSize;
  int64_t mDataStart;  // trailer of the last header block
  bool mCutShort;      // the last count met a block that the file ends inside of
};

template <>
int TTr0Reader::getByteValue<int>(const unsigned char* bytes, int tag) const;
template <>
float TTr0Reader::getByteValue<float>(const unsigned char* bytes, float tag) const;

}  // namespace KRV

#endif
