#include "TFileSys.h"

#if defined(_WIN32)
#include "windows/TFileSys.inc"
#else
#include "unix/TFileSys.inc"
#endif
