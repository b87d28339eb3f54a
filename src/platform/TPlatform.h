#ifndef KRV_TPLATFORM_H
#define KRV_TPLATFORM_H

namespace KRV {

// The platform this copy of the library was built for.
class TPlatform {
public:
  // "Win64", "Win32" or "Lx64".
  static const char* tag();
};

}  // namespace KRV

#endif
