#ifndef KRV_TPRIVATEFILE_H
#define KRV_TPRIVATEFILE_H

#include <string>

namespace KRV {

// A text that must reach the disk (decrypted data tables read by file name) is written into a
// new file, created exclusively, inside a new folder that only this user may enter; both are
// removed when the object goes, on every path.
class TPrivateFile {
public:
  TPrivateFile() = default;
  TPrivateFile(const TPrivateFile&) = delete;
  TPrivateFile& operator=(const TPrivateFile&) = delete;
  ~TPrivateFile();

  // False when the folder or the file cannot be made or written; what was made is removed.
  bool write(const std::string& text);
  const std::string& path() const { return mFile; }
  void remove();

private:
  std::string mDir;
  std::string mFile;
};

}  // namespace KRV

#endif
