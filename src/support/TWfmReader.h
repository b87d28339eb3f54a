#ifndef KRV_TWFMREADER_H
#define KRV_TWFMREADER_H

#include <string>
#include <vector>

#include "TMemMgr.h"
#include "TThreadList.h"

namespace KRV {

template <typename T>
class TWfmReader;

// A sampled x axis with named y signals of equal length, read from a file. The arrays come
// from mMemMgr (the heap when it is null, and then the reader owns them).
template <>
class TWfmReader<double*> {
public:
  typedef std::vector<std::string> StrList;

  explicit TWfmReader(TMemMgr* mgr = nullptr);
  virtual ~TWfmReader() = 0;
  // A new, empty reader of the same class on the given manager.
  virtual TWfmReader* clone(TMemMgr* mgr) const = 0;
  // The class's file-name patterns (Perl regular expressions searched in the path).
  virtual const StrList& getExtVec() const = 0;
  virtual bool parseData(const std::string& path) = 0;
  virtual void setReadOrder(const StrList& names);
  // Signal k's values; null when there is no such signal.
  virtual double* parseDataVal(int k);

  // Appends a prototype (not owned, not copied) to the calling thread's registry; the
  // registrant empties the list before the prototype dies.
  static void regReader(TWfmReader& proto);
  // A new reader that has read the file: the first registered prototype with a pattern found
  // in the path whose clone reads it. Null when none does.
  static TWfmReader* buildReader(const std::string& path, TMemMgr* mgr, bool lazy);
  // Destroys a reader made by clone or buildReader, whatever its manager.
  static void destroy(TWfmReader* reader);

  // The prototype registry, one list per thread: models in parallel threads register and
  // clear their prototypes without touching each other's.
  static TThreadList<TWfmReader> sRdrVect;

  TMemMgr* mMemMgr;
  int mNumPnts;
  bool mLazyRead;
  double* mXData;
  std::string mFilePath;
  std::string mXName;
  std::string mYType;
  StrList mSigNames;
  std::vector<double*> mYData;

protected:
  double* newValues(std::size_t n) const { return newArray<double>(n, mMemMgr); }
  void freeValues(double*& array) const {
    deleteArray(array, mMemMgr);
    array = nullptr;
  }
  // Frees every y array and the x array and forgets them.
  void freeArrays();

private:
  TWfmReader(const TWfmReader&) = delete;
  TWfmReader& operator=(const TWfmReader&) = delete;
};

template <>
std::vector<TWfmReader<double*>*>*& TThreadList<TWfmReader<double*> >::slot();

}  // namespace KRV

#endif
