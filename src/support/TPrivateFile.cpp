#include "TPrivateFile.h"

#include <fstream>
#include <vector>

#include "TFileSys.h"
#include "TFileUtil.h"

namespace KRV {

TPrivateFile::~TPrivateFile() { remove(); }

bool TPrivateFile::write(const std::string& text) {
  remove();
  std::string dir = TFileSys::tempDir() + "/korvel-XXXXXX";
  if (!TFileSys::makeTempDir(dir)) return false;
  mDir = dir;
  std::string templ = mDir + "/data-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!TFileUtil::makeTempFile(buf.data(), static_cast<int>(buf.size()))) {
    remove();
    return false;
  }
  // Where the platform only makes the name unique, the file is made here, inside the private
  // folder, so nobody else can have planted it.
  mFile = buf.data();
  std::ofstream out(mFile.c_str(), std::ios::out | std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  if (!out) {
    remove();
    return false;
  }
  return true;
}

void TPrivateFile::remove() {
  if (!mFile.empty()) TFileSys::removeFile(mFile);
  if (!mDir.empty()) TFileSys::removeDir(mDir);
  mFile.clear();
  mDir.clear();
}

}  // namespace KRV
