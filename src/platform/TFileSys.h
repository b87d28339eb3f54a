#ifndef KRV_TFILESYS_H
#define KRV_TFILESYS_H

#include <string>
#include <vector>

namespace KRV {

// File-system services of the operating system. POSIX and Win32 give the same operations the
// behaviour their platform gives them; where they differ, each says so.
class TFileSys {
public:
  // POSIX: absolute path with links resolved; false when the path cannot be resolved.
  // Win32: the absolute form of the path, which need not exist; links are not resolved.
  static bool fullPath(const std::string& path, std::string& resolved);
  // True when the path names a directory; a final link is not followed. Win32: the first
  // entry found for the path followed by '*' has the directory attribute.
  static bool isDirEntry(const std::string& path);
  // True when the directory can be opened for listing (it is closed again).
  static bool canListDir(const std::string& path);
  // Appends the entry names except "." and "..", in the system's order; false when the
  // directory cannot be opened (Win32: or the listing ended on an error).
  static bool listDir(const std::string& path, std::vector<std::string>& names);
  // True when a was modified (Win32: created) before b, or when either cannot be examined.
  // Win32 also gives true for equal creation times.
  static bool isOlder(const std::string& a, const std::string& b);
  // Replaces the trailing "XXXXXX" of the template with unique characters. POSIX creates the
  // file, empty; Win32 only makes the name unique (bufSize is the template's buffer size).
  // False when no name could be made.
  static bool makeTemp(char* templ, int bufSize);
  // Creates one folder, accessible to the owner only (Win32: with the folder's inherited
  // access); false on any failure.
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
  // The user's folder for temporary files, without a trailing separator. POSIX: TMPDIR, else
  // /tmp. Win32: the system's temporary folder of the user.
  static std::string tempDir();
};

}  // namespace KRV

#endif
