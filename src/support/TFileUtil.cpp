/*
 * Path helpers, copying with insertions, wildcard matching, table writing and line scanning over
 * streams, plus free helpers for the environment, hashing, CPU time and folders. Input is judged
 * through TInputFile's inspection or opening, so a FIFO or a device is refused without blocking.
 * Output goes through TAtomicFile: open must succeed before stream() is used, and commit gives the
 * result. copyFile and both copyInsFile forms share copyTo and copyWithInsertions, globMatch
 * builds on matchToken and matchSet, and the three scanPtnFrFp forms share scanLines, differing
 * only in where passed-over lines go and whether the match text is kept.
 */
#include "TFileUtil.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>

#include "TAtomicFile.h"
#include "TClock.h"
#include "TEnv.h"
#include "TException.h"
#include "TFileSys.h"
#include "TProcTime.h"
#include "TTextUtil.h"

namespace KRV {

namespace {

const char* const kSeparators = "/\\";

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// A text insertion before the byte offset of a line start.
struct Insertion {
  std::streamoff offset;
  // Not owned, so it must outlive the copy; a null text writes nothing.
  const std::string* text;
};

// Copies the stream exactly, line by line, writing each insertion when the copy stands at its
// offset. Insertions are taken in order; one whose offset the copy has passed is dropped.
void copyWithInsertions(std::istream& in, std::ostream& out, const std::vector<Insertion>& ins) {
  // next indexes the first insertion not yet handled, and offset is the byte position of the next
  // line start.
  size_t next = 0;
  std::streamoff offset = 0;
  std::string line;
  for (;;) {
    // Insertions due at the current offset are written before the next line. Offset 0 goes before
    // the first line. An offset equal to the source's size goes after the last line, because the
    // loop comes back here once more before the end-of-file check.
    while (next < ins.size() && ins[next].offset <= offset) {
      if (ins[next].offset == offset && ins[next].text) out << *ins[next].text;
      ++next;
    }
    if (in.peek() == std::char_traits<char>::eof()) break;
    std::getline(in, line);
    out << line;
    // Offsets count the file's bytes: the line plus one for its line feed, so in "ab\ncd" the
    // second line starts at 3.
    offset += static_cast<std::streamoff>(line.size());
    // A last line without a line feed is written without one, keeping the copy byte for byte.
    if (!in.eof()) {
      out << '\n';
      offset += 1;
    }
    if (in.bad()) break;
  }
}

// Opens both files and copies; false when the source does not exist, names the destination
// itself, or the destination cannot be created.
bool copyTo(const std::string& src, const std::string& dst, const std::vector<Insertion>& ins) {
  if (!TFileUtil::exists(src)) return false;
  // A file is not copied onto itself.
  std::string fullSrc = TFileUtil::getFullPath(src);
  // The names match when both lead to the same absolute path, for example through another spelling
  // or a link. A source that cannot be resolved skips this check.
  if (!fullSrc.empty() && fullSrc == TFileUtil::getFullPath(dst)) return false;
  // Only a regular file: a FIFO would block, a device never end.
  TInputFile in(src, -1, true);
  if (!in.is_open()) return false;
  TAtomicFile out(dst);
  if (!out.open()) return false;
  copyWithInsertions(in, out.stream(), ins);
  // The destination is replaced only when commit succeeds.
  return out.commit();
}

bool matchSet(const char*& p, unsigned char c) {
  // p stands on '['; on return it stands after the closing ']'.
  const char* q = p + 1;
  bool negate = false;
  if (*q == '^') {
    negate = true;
    ++q;
  }
  bool found = false;
  // Every member is visited, even after a hit, so that q reaches the closing ']'.
  while (*q && *q != ']') {
    unsigned char lo = static_cast<unsigned char>(*q);
    // A range needs both ends: in "[a-z]" the letter 'c' falls between 'a' and 'z'. In "[a-]" the
    // '-' stands just before ']' and is taken literally, so that set holds 'a' and '-'.
    if (q[1] == '-' && q[2] && q[2] != ']') {
      unsigned char hi = static_cast<unsigned char>(q[2]);
      if (c >= lo && c <= hi) found = true;
      q += 3;
    } else {
      if (c == lo) found = true;
      ++q;
    }
  }
  if (*q != ']') return false;  // a set without its closing ']' matches nothing
  p = q + 1;
  return found != negate;
}

// Matches the one-character token at p against c; on success p moves past the token.
bool matchToken(const char*& p, unsigned char c) {
  // Anything but '?', '[' and a quoting backslash matches itself; "\*" matches only a literal '*'.
  switch (*p) {
    case '?':
      ++p;
      return true;
    case '[':
      return matchSet(p, c);
    case '\\':
      if (p[1]) {
        if (static_cast<unsigned char>(p[1]) != c) return false;
        p += 2;
        return true;
      }
      break;  // a final backslash stands for itself
    default:
      break;
  }
  if (static_cast<unsigned char>(*p) != c) return false;
  ++p;
  return true;
}

typedef std::function<void(const std::string&)> LineSink;

// Reads lines from pos. Lines that no pattern matches go to sink. The first pattern, in list
// order, whose search succeeds ends the scan with its index; null entries are skipped. pos holds
// the start of each line as it is read.
int scanLines(std::istream& in, std::streamoff& pos, const TFileUtil::PatternList& patterns,
              int mode, bool listForm, const LineSink& sink, std::string* match) {
  // Clears the error flags so the seek takes effect after an earlier scan ran to end of file.
  in.clear();
  in.seekg(pos);
  std::string line;
  boost::smatch m;
  while (in && in.peek() != std::char_traits<char>::eof()) {
    const std::streamoff start = in.tellg();
    pos = start;
    std::getline(in, line);
    // getline sets eof only when the line ended without a line feed, so this tells whether one
    // followed.
    const bool newline = !in.eof();
    int index = -1;
    for (size_t i = 0; i < patterns.size(); ++i) {
      if (patterns[i] && boost::regex_search(line, m, *patterns[i])) {
        index = static_cast<int>(i);
        break;
      }
    }
    if (index < 0) {
      sink(line);
      continue;
    }
    if (mode == -1) {
      // Mode -1 moves the stream and pos back to the matched line, so the next scan reads it
      // again. The list form steps back one byte further, not below 0.
      std::streamoff back = listForm ? std::max<std::streamoff>(0, start - 1) : start;
      in.clear();
      in.seekg(back);
      pos = back;
    } else {
      // Otherwise pos passes the line and its line feed: a 4-character line starting at 10 moves
      // pos to 15.
      pos = start + static_cast<std::streamoff>(line.size()) + (newline ? 1 : 0);
    }
    // m still holds the result of the matching pattern, since the loop broke right after it.
    if (match) *match = m.str(0);
    // With mode 1 the matched line also goes to the sink; with any mode but -1 and 1 it is
    // consumed without output.
    if (mode == 1) sink(line);
    return index;
  }
  return -1;
}

// A null stream gives a sink that discards lines, so the scan still runs.
LineSink streamSink(std::ostream* out) {
  return [out](const std::string& line) {
    if (out) *out << line << '\n';
  };
}

}  // namespace

// 256 MiB.
const std::streamoff TFileUtil::TEXT_LIMIT = std::streamoff(256) << 20;
const std::streamoff TFileUtil::CONFIG_LIMIT = std::streamoff(16) << 20;
// Twice TEXT_LIMIT, since hex takes two characters per byte, plus 4096 bytes.
const std::streamoff TFileUtil::ENCRYPTED_LIMIT = 2 * TFileUtil::TEXT_LIMIT + 4096;
const std::streamoff TFileUtil::WAVEFORM_LIMIT = std::streamoff(4) << 30;

bool TFileUtil::exists(const std::string& path) {
  std::string name(path);
  trimSpace(name);
  if (name.empty()) return false;
  // A path with '*' or with a trailing separator that names a directory counts as existing only
  // when it can be listed.
  if (isDirectory(name)) return TFileSys::canListDir(name);
  switch (TInputFile::inspect(name)) {
    case TInputFile::READY:
      return true;
    case TInputFile::FOLDER:
      return TFileSys::canListDir(name);
    default:
      return false;
  }
}

TInputFile::State TFileUtil::inputState(const std::string& path, std::streamoff limit) {
  // A blank path is missing without a look at the file system.
  if (trimmed(path).empty()) return TInputFile::MISSING;
  return TInputFile::inspect(path, limit);
}

TInputFile::State TFileUtil::openState(const std::string& path, std::streamoff limit) {
  if (trimmed(path).empty()) return TInputFile::MISSING;
  // The opening ends when in leaves scope; only its verdict is kept.
  TInputFile in;
  return in.open(path, limit);
}

std::string TFileUtil::stateText(TInputFile::State state, std::streamoff limit) {
  switch (state) {
    case TInputFile::READY:
      return "can be read";
    case TInputFile::MISSING:
      return "does not exist";
    case TInputFile::FOLDER:
      return "is a folder, not a file";
    case TInputFile::SPECIAL:
      return "is not a regular file (a FIFO, a device or a socket)";
    case TInputFile::UNREADABLE:
      return "cannot be read (permission denied)";
    case TInputFile::TOO_LARGE:
      // The bound in the text is the limit passed here, for example 268435456 for TEXT_LIMIT.
      return "is larger than " + std::to_string(static_cast<long long>(limit)) +
             " bytes, more than a real file of its kind holds";
    case TInputFile::PAST_SIZE:
      return "reads past the size it shows (a /proc file, or one that grows while it is read)";
    case TInputFile::FAILED:
    default:
      return "cannot be opened";
  }
}

std::string TFileUtil::refusalText(const std::string& key, const std::string& path,
                                   TInputFile::State state, std::streamoff limit) {
  return key + ": the file " + path + " " + stateText(state, limit) + "; it is not read";
}

bool TFileUtil::isDirectory(const std::string& path) {
  // Any '*' makes a directory here without a look at the disk. Otherwise only a path ending in a
  // separator can be one.
  if (path.find('*') != std::string::npos) return true;
  if (path.empty() || !isSeparator(path.back())) return false;
  return TFileSys::isDirEntry(path);
}

// Only the last component is searched for a dot: "run.v1/out.tar.gz" gives "out.tar", or
// "out.tar.gz" with keepExt, and "a/" gives "".
std::string TFileUtil::getFileName(const std::string& path, bool keepExt) {
  size_t sep = path.find_last_of(kSeparators);
  std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
  if (!keepExt) {
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.erase(dot);
  }
  return name;
}

std::string TFileUtil::getFileRoot(const std::string& path) {
  size_t sep = path.find_last_of(kSeparators);
  // Without a separator the folder is "./". "data/x.txt" gives "data/", resolved when
  // TFileSys::fullPath succeeds and left as written otherwise.
  std::string folder = sep == std::string::npos ? std::string("./") : path.substr(0, sep + 1);
  std::string resolved;
  if (TFileSys::fullPath(folder, resolved)) return resolved;
  return folder;
}

std::string TFileUtil::getFullPath(const std::string& path) {
  std::string resolved;
  if (!TFileSys::fullPath(path, resolved)) return std::string();
  return resolved;
}

std::streamoff TFileUtil::getFileSize(const std::string& path) {
  // From the status: a device would report its own notion of a size, a FIFO would block.
  int64_t size = 0;
  // Inspected with no bound, so a file of any size is measured. States other than READY, such as
  // missing, folder, special or unreadable, give 0.
  const TInputFile::State state = TInputFile::inspect(path, -1, &size);
  if (state != TInputFile::READY) return 0;
  return size < 0 ? 0 : static_cast<std::streamoff>(size);
}

bool TFileUtil::isOlder(const std::string& a, const std::string& b) {
  return TFileSys::isOlder(a, b);
}

bool TFileUtil::dirFiles(const std::string& dir, StrList& names) {
  names.clear();
  return TFileSys::listDir(dir, names);
}

int TFileUtil::listFiles(const std::string& path, StrList& names) {
  names.clear();
  if (path.find('*') == std::string::npos) {
    if (!isDirectory(path)) return 0;
    dirFiles(path, names);
    return static_cast<int>(names.size());
  }
  size_t sep = path.find_last_of(kSeparators);
  const std::string pattern = sep == std::string::npos ? path : path.substr(sep + 1);
  StrList all;
  dirFiles(getFileRoot(path), all);
  for (const std::string& name : all) {
    if (globMatch(pattern.c_str(), name.c_str())) names.push_back(name);
  }
  return static_cast<int>(names.size());
}

// Tokens match left to right. When one fails, the latest '*' takes one more character and the rest
// is retried. For "*.txt" against "a.b.txt", the star takes nothing, then "a", then "a.", and
// succeeds with "a.b".
bool TFileUtil::globMatch(const char* pattern, const char* text) {
  if (!pattern || !text) return false;
  const char* p = pattern;
  const char* t = text;
  // Only the latest '*' needs retrying: every other token takes exactly one character.
  const char* starP = nullptr;
  const char* starT = nullptr;
  while (*t) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (!*p) return true;
      starP = p;
      starT = t;
      continue;
    }
    if (*p && matchToken(p, static_cast<unsigned char>(*t))) {
      ++t;
      continue;
    }
    // Backtracks so the star's attempt covers one more character of text.
    if (!starP) return false;
    p = starP;
    t = ++starT;
  }
  while (*p == '*') ++p;
  // The text is used up, so the pattern matches only if nothing but stars remains: "a*" matches
  // "a".
  return *p == '\0';
}

char* TFileUtil::makeTempFile(char* templ, int bufSize) {
  if (!templ) return nullptr;
  // The template is changed in place and returned on success; bufSize goes to TFileSys::makeTemp
  // unchanged.
  return TFileSys::makeTemp(templ, bufSize) ? templ : nullptr;
}

bool TFileUtil::copyFile(const std::string& src, const std::string& dst) {
  return copyTo(src, dst, std::vector<Insertion>());
}

bool TFileUtil::copyInsFile(const std::string& src, std::streamoff pos, const std::string& text,
                            const std::string& dst) {
  std::vector<Insertion> ins;
  // A negative position means no insertion, giving a plain copy.
  if (pos >= 0) ins.push_back(Insertion{pos, &text});
  return copyTo(src, dst, ins);
}

bool TFileUtil::copyInsFile(const std::string& src, const std::streamoff* positions,
                            const std::string* const* texts, int count, const std::string& dst) {
  std::vector<Insertion> ins;
  for (int i = 0; positions && texts && i < count; ++i) {
    // Unlike the single form, offset 0 is skipped too. A null texts[i] is kept and writes nothing.
    if (positions[i] > 0) ins.push_back(Insertion{positions[i], texts[i]});
  }
  return copyTo(src, dst, ins);
}

// Files are written whole beside their name and moved over it: never through a planted link,
// never into a FIFO or a device.
bool TFileUtil::writeToFile(const RowTable& rows, const std::string& path, const char* sep) {
  TAtomicFile file(path);
  if (!file.open()) return false;
  std::ostream& out = file.stream();
  const std::string separator = sep ? sep : "";
  // The first row sets the width for all rows: longer rows are cut and shorter ones padded with
  // empty fields. With "," and width 3, a row {"a"} becomes "a,,".
  const size_t width = rows.empty() ? 0 : rows[0].size();
  for (const StrList& row : rows) {
    for (size_t j = 0; j < width; ++j) {
      if (j > 0) out << separator;
      if (j < row.size()) out << row[j];
    }
    out << '\n';
  }
  return file.commit();
}

bool TFileUtil::writeToFile(const StrList& names, const RowTable& cols, const std::string& path,
                            const char* sep) {
  TAtomicFile file(path);
  if (!file.open()) return false;
  std::ostream& out = file.stream();
  const std::string separator = sep ? sep : "";
  for (size_t j = 0; j < names.size(); ++j) {
    if (j > 0) out << separator;
    out << names[j];
  }
  out << '\n';
  // The first column sets the row count. With names {t,v} and columns {{1,2},{5}}, the rows are
  // "1,5" and "2,NA". Columns beyond the names are not written.
  const size_t count = cols.empty() ? 0 : cols[0].size();
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = 0; j < names.size(); ++j) {
      if (j > 0) out << separator;
      out << (j < cols.size() && i < cols[j].size() ? cols[j][i] : std::string("NA"));
    }
    out << '\n';
  }
  return file.commit();
}

int TFileUtil::scanPtnFrFp(std::istream& in, std::streamoff& pos, const PatternList& patterns,
                           std::ostream* out, int mode) {
  return scanLines(in, pos, patterns, mode, false, streamSink(out), nullptr);
}

int TFileUtil::scanPtnFrFp(std::istream& in, std::streamoff& pos, const PatternList& patterns,
                           StrList& lines, int mode) {
  LineSink sink = [&lines](const std::string& line) { lines.push_back(line + "\n"); };
  return scanLines(in, pos, patterns, mode, true, sink, nullptr);
}

int TFileUtil::scanPtnFrFp(std::istream& in, std::streamoff& pos, const PatternList& patterns,
                           std::string& match, std::ostream* out, int mode) {
  return scanLines(in, pos, patterns, mode, false, streamSink(out), &match);
}

bool isEnvSet(const char* name, const char* expected) {
  const char* value = TEnv::get(name);
  if (!value) return false;
  return !expected || std::strcmp(value, expected) == 0;
}

const char* getEnvVal(const char* name, const char* fallback) {
  const char* value = TEnv::get(name);
  return value ? value : fallback;
}

// Hashes all but the last character: "abc" hashes "ab". Null, empty or one-character text gives 0.
int getHashVal(const char* text) {
  if (!text) return 0;
  size_t n = std::strlen(text);
  if (n <= 1) return 0;
  return TTextUtil::getHashValue(std::string(text, n - 1));
}

double getCPU() {
  double seconds = 0.0;
  // The failure carries TProcTime::sFailure and this source location.
  if (!TProcTime::cpuSeconds(seconds)) throw TException(TProcTime::sFailure, __FILE__, __LINE__);
  return seconds;
}

std::string getTimeStamp() { return TClock::localNow("%Y%m%d%H%M%S"); }

// Creates each prefix that ends before a separator: "a/b/c" makes "a", then "a/b", and "a/b/c" too
// with lastIsDir. Starting at index 1 keeps a leading separator from yielding an empty name.
// makeDir's results are not checked, so an existing folder does not stop the rest.
void makeDirs(const std::string& path, bool lastIsDir) {
  const std::string separators = TFileSys::dirSeparators();
  for (size_t i = 1; i < path.size(); ++i) {
    if (separators.find(path[i]) != std::string::npos) TFileSys::makeDir(path.substr(0, i));
  }
  if (lastIsDir && !path.empty()) TFileSys::makeDir(path);
}

}  // namespace KRV

// Exceptions stop here, as they must not cross into C callers; a bufSize of 0 is passed on.
extern "C" char* makeTempFile(char* templ) {
  try {
    return KRV::TFileUtil::makeTempFile(templ, 0);
  } catch (...) {
    return nullptr;
  }
}
