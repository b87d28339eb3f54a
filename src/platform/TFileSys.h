#ifndef KRV_TFILESYS_H
#define KRV_TFILESYS_H

#include <string>
#include <vector>

namespace KRV {

// File-system services of the operating system. The POSIX bodies are in TFileSys.cpp; a Win32
// build provides the same operations with the behaviour its platform gives them.
class TFileSys {
public:
  // Absolute path with links resolved; false when the path cannot be resolved.
  static bool fullPath(const std::string& path, std::string& resolved);
  // True when the path names a directory; a final link is not followed.
  static bool isDirEntry(const std::string& path);
  // True when the directory can be opened for listing (it is closed again).
  static bool canListDir(const std::string& path);
  // Appends the entry names except "." and "..", in the system's order; false when the
  // directory cannot be opened.
  static bool listDir(const std::string& path, std::vector<std::string>& names);
  // True when a was modified before b, or when either cannot be examined.
  static bool isOlder(const std::string& a, const std::string& b);
  // Replaces the trailing "XXXXXX" of the template with unique characters and creates the file,
  // empty; false when no file could be made. bufSize is the template's buffer size.
  static bool makeTemp(char* templ, int bufSize);
  // Creates one folder, accessible to the owner only; false on any failure.
  static bool makeDir(const std::string& path);
  // Replaces the trailing "XXXXXX" of the template with unique characters and creates that
  // folder, new and accessible to the owner only; false when none could be made.
  static bool makeTempDir(std::string& templ);
  // Removes an empty folder; false on failure.
  static bool removeDir(const std::string& path);
  // Removes a file; false on failure.
  static bool removeFile(const std::string& path);
  // The characters that separate the folders of a path to be created.
  static const char* dirSeparators();
};

}  // namespace KRV

#endif
