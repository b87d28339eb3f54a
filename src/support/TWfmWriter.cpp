#include "TWfmWriter.h"

namespace KRV {

std::vector<TWfmWriter<double*>*> TWfmWriter<double*>::sWrtVect;

TWfmWriter<double*>::~TWfmWriter() {}

}  // namespace KRV
