#ifndef KRV_TRAWREADER_H
#define KRV_TRAWREADER_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "TInputFile.h"
#include "TWfmReader.h"

namespace KRV {

// SPICE raw waveform file: a text header up to its "Binary:" line, then blocks of binary
// doubles (one point after the other: x, then every variable), read one block per call. A file
// that holds several plots of one shape is read block by block into the same arrays.
class TRawReader : public TWfmReader<double*> {
public:
  explicit TRawReader(TMemMgr* mgr = nullptr);
  TRawReader(const std::string& path, TMemMgr* mgr);
  ~TRawReader() override;

  TWfmReader<double*>* clone(TMemMgr* mgr) const override;
  const StrList& getExtVec() const override;
  // Reads the header when needed and the next data block. False, with the reason logged, when
  // the file is missing, its header unusable or the block cut short.
  bool parseData(const std::string& path) override;
  // The next block of the file last read; false when there was none to read.
  virtual bool parseData();

  // Header length in bytes (the offset of the first value); 0 when the file holds no usable
  // header. Makes the arrays.
  int64_t parseHeader(const std::string& path);
  // Reads one block at the offset; the offset after it, -1 when the block is cut short.
  int64_t parseDatBlk(const std::string& path, int64_t offset);
  // The double stored in 8 bytes, least significant first (most significant with mByteSwap).
  template <typename T>
  T getByteValue(const unsigned char* bytes, T tag) const;

  static void initStatic();
  static StrList sExtVec;

  int64_t mFileSize;
  int64_t mHeadLen;
  int64_t mNextPos;
  double mBaudRate;
  bool mComplete;
  bool mByteSwap;
  std::vector<bool> mCplxFlags;

private:
  // The same two on a file already open.
  int64_t parseHeader(TInputFile& in, const std::string& path);
  int64_t parseDatBlk(TInputFile& in, const std::string& path, int64_t offset);
  // Reads the next block of the file; logMissing says whether a missing file is logged.
  bool readBlock(const std::string& path, bool logMissing);
  int64_t pointBytes() const;
  bool isComplex() const;
  int64_t headerFailure(const std::string& path, const char* why);
  // Frees the arrays and forgets the signals and the point count.
  void forgetSignals();

  // The steps of a header: its lines scanned from the first one (in line) up to the
  // "Binary:" line (true) or its end, each keyword taken at its first occurrence (seen), the
  // variable lines after "Variables:"; count gets the bytes consumed. Then what makes the
  // header unusable (null when nothing does), and the arrays.
  bool scanHeader(TInputFile& in, std::string& line, int64_t& count);
  bool takeKeyword(TInputFile& in, const std::string& text, bool* seen, int64_t& count);
  void readVariables(TInputFile& in, int64_t& count);
  const char* headerFault(TInputFile& in, int64_t count, bool binary) const;
  // The y arrays the variables after the x axis take: two each for complex values.
  std::size_t signalCount() const;
  void makeArrays();

  int mNumVars;
  bool mIsCplx;
};

template <>
double TRawReader::getByteValue<double>(const unsigned char* bytes, double tag) const;

}  // namespace KRV

// The raw-file reader of outside programs, one at a time. None of these functions throws.
extern "C" {
// The reader that the calls below work on; null when no file is open.
extern __attribute__((visibility("default"))) KRV::TRawReader* cRawRdr;
// Opens a raw file and reads its first block; the new current reader, or null.
__attribute__((visibility("default"))) void* parseRawFile(const char* path);
// Fills out[0] with the x values and out[1...] with the signals whose names begin with the
// requested names (with withNext, also the signal after each); *numPnts gets the point count.
// With readNext the next block is read first. The number of arrays stored, or -1 when there
// is no current reader, no further block or nothing can be read.
__attribute__((visibility("default"))) int getRawXYData(double** out, int* numPnts, int withNext,
                                                        int numNames, char** names, int readNext);
// Deletes the current reader.
__attribute__((visibility("default"))) void deleteRawRdr();
}

#endif
