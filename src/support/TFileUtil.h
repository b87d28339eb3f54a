#ifndef KRV_TFILEUTIL_H
#define KRV_TFILEUTIL_H

#include <ios>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include <boost/regex.hpp>

#include "TInputFile.h"

namespace KRV {

// File-system operations on paths whose folders may be separated by '/' or '\'. Stateless;
// missing files are reported through results, never by an error.
class TFileUtil {
public:
  typedef std::vector<std::string> StrList;
  typedef std::vector<StrList> RowTable;
  typedef std::vector<boost::regex*> PatternList;

  // Bounds of whole-file reads, in bytes: far beyond any real file of the kind, and well
  // below what would exhaust the host. Text tables and text waveforms.
  static const std::streamoff TEXT_LIMIT;
  // Configuration files.
  static const std::streamoff CONFIG_LIMIT;
  // Encrypted tables: the hex text of a table of TEXT_LIMIT bytes.
  static const std::streamoff ENCRYPTED_LIMIT;
  // Binary waveforms (SPICE raw, HSPICE).
  static const std::streamoff WAVEFORM_LIMIT;

  // A readable regular file or a directory that can be listed; the path is trimmed first.
  // Nothing is opened, so a FIFO or a device is no file here and never blocks.
  static bool exists(const std::string& path);
  // What keeps the path from being read as an input file of at most limit bytes (no bound
  // when negative); READY when nothing does. Nothing is opened.
  static TInputFile::State inputState(const std::string& path, std::streamoff limit = -1);
  // As inputState, judged also by an opening of the file (which neither blocks nor reads it):
  // a file that reads past the size it shows (a /proc file) is found only so.
  static TInputFile::State openState(const std::string& path, std::streamoff limit = -1);
  // The state in words, to follow the file's name: "does not exist", "is a folder", ...
  static std::string stateText(TInputFile::State state, std::streamoff limit = -1);
  // A refusal naming the key and the file: "KEY: the file PATH is a folder; it is not read".
  static std::string refusalText(const std::string& key, const std::string& path,
                                 TInputFile::State state, std::streamoff limit = -1);
  // An existing directory given with a trailing separator, or any path holding '*'.
  static bool isDirectory(const std::string& path);
  // The name after the last separator, without its extension unless keepExt is set.
  static std::string getFileName(const std::string& path, bool keepExt = false);
  // The folder of the path, absolute (without trailing separator) when it exists.
  static std::string getFileRoot(const std::string& path);
  // Absolute path with links resolved; empty when it cannot be resolved.
  static std::string getFullPath(const std::string& path);
  // Size in bytes; 0 when the path is no regular file.
  static std::streamoff getFileSize(const std::string& path);
  // True when a was modified before b, or when either cannot be examined.
  static bool isOlder(const std::string& a, const std::string& b);
  // Every entry name but "." and "..", unsorted; false when the directory cannot be opened.
  static bool dirFiles(const std::string& dir, StrList& names);
  // The names of a directory path, or those of 'folder/pattern' that match the wildcards.
  static int listFiles(const std::string& path, StrList& names);
  // Whole-text wildcard match: '*', '?', '[set]', '[^set]', '\' quoting; case-sensitive.
  static bool globMatch(const char* pattern, const char* text);
  // Turns the template's trailing "XXXXXX" into a new, empty, unique file; the template, or
  // null on failure.
  static char* makeTempFile(char* templ, int bufSize);

  // Copies a text file; false when the source does not exist or the destination cannot be
  // created.
  static bool copyFile(const std::string& src, const std::string& dst);
  // As copyFile, writing the text before the line that starts at the byte offset (the file size
  // appends it).
  static bool copyInsFile(const std::string& src, std::streamoff pos, const std::string& text,
                          const std::string& dst);
  // As copyFile with several (offset, text) insertions in ascending order; offsets of 0 or less
  // are skipped.
  static bool copyInsFile(const std::string& src, const std::streamoff* positions,
                          const std::string* const* texts, int count, const std::string& dst);

  // Rows joined by the separator, each as wide as the first row.
  static bool writeToFile(const RowTable& rows, const std::string& path, const char* sep);
  // A header of names, then one line per value of the first column ("NA" for shorter columns).
  static bool writeToFile(const StrList& names, const RowTable& cols, const std::string& path,
                          const char* sep);

  // Reads lines from pos until one matches a pattern (regular-expression search) and returns
  // that pattern's index, -1 at end of file. Mode -1 leaves the stream at the matching line;
  // mode 1 also passes the matching line on. Lines that do not match go to out (when given).
  static int scanPtnFrFp(std::istream& in, std::streamoff& pos, const PatternList& patterns,
                         std::ostream* out, int mode);
  // As above; the lines go to the list, each with its line feed.
  static int scanPtnFrFp(std::istream& in, std::streamoff& pos, const PatternList& patterns,
                         StrList& lines, int mode);
  // As the first form; the whole match goes to match.
  static int scanPtnFrFp(std::istream& in, std::streamoff& pos, const PatternList& patterns,
                         std::string& match, std::ostream* out, int mode);
};

// True when the variable is set and, when expected is given, equals it.
bool isEnvSet(const char* name, const char* expected = nullptr);
// The variable's value, or fallback when it is not set.
const char* getEnvVal(const char* name, const char* fallback);
// TTextUtil::getHashValue of the text without its last character.
int getHashVal(const char* text);
// CPU seconds of the process and its finished children (Windows: of the process alone); a
// TException when the system cannot tell.
double getCPU();
// Local date and time as "%Y%m%d%H%M%S".
std::string getTimeStamp();
// Creates each folder of the path (owner-only access), and the whole path when lastIsDir is
// set; failures are ignored.
void makeDirs(const std::string& path, bool lastIsDir);

}  // namespace KRV

extern "C" {
// TFileUtil::makeTempFile for outside programs; null on failure.
__attribute__((visibility("default"))) char* makeTempFile(char* templ);
}

#endif
