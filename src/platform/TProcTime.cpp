#include "TProcTime.h"

#if defined(_WIN32)
#include "windows/TProcTime.inc"
#else
#include "unix/TProcTime.inc"
#endif
