#include "TWfmWriter.h"

namespace KRV {

template <>
std::vector<TWfmWriter<double*>*>*& TThreadList<TWfmWriter<double*> >::slot() {
  thread_local std::vector<TWfmWriter<double*>*>* list = nullptr;
  return list;
}

TThreadList<TWfmWriter<double*> > TWfmWriter<double*>::sWrtVect;

TWfmWriter<double*>::~TWfmWriter() {}

}  // namespace KRV
