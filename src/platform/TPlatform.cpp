#include "TPlatform.h"

#if defined(_WIN32)
#include "windows/TPlatform.inc"
#else
#include "unix/TPlatform.inc"
#endif
