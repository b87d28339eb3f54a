#ifndef KRV_TTEXTUTIL_H
#define KRV_TTEXTUTIL_H

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "TLogger.h"

namespace KRV {

class TCellTable;

// Splitting lines into fields, reading text files as lines, rows, number pairs, lists and
// preset tables, selecting columns, replacing text and patterns, hashing. Stateless.
class TTextUtil {
public:
  typedef std::vector<std::string> StrList;
  typedef std::vector<StrList> RowTable;

  // Order of replacement patterns: longer first; equal lengths by descending case-blind order.
  struct LEXICMP {
    bool operator()(const std::string& a, const std::string& b) const;
  };

  // h = h * 31 + signed byte, in 32 bits with wrap-around.
  static int getHashValue(const std::string& text);
  // Local midnight of a date written 'Mmm d yyyy'; -1 when the text is no such date.
  static std::time_t getDate(const char* date);
  // Replaces each occurrence; the search resumes one character after an inserted replacement.
  static std::string replaceText(const std::string& text, const std::string& pattern,
                                 const std::string& replacement);

  // Lines of a file (0 when it cannot be opened; a final line feed gives a last empty line).
  static int parseTxtFile(const std::string& path, StrList& lines, bool trim);
  // Rows of delimited fields; lines are always trimmed, fields when trim is set.
  static int parseTxtFile(const std::string& path, RowTable& rows, const std::string& delims,
                          bool trim);
  // Every row cut down to the columns whose header cell is one of the names.
  static int parseTxtFile(const std::string& path, const StrList& names,
                          const std::string& delims, RowTable& rows);
  // The names n for which some line holds the pattern with the placeholder replaced by n.
  static int parsePattern(const std::string& path, const StrList& names, StrList& found,
                          const std::string& pattern, const std::string& placeholder);

  // A delimiter set with anything but white space splits at every delimiter; a white-space set
  // merges runs of delimiters.
  static int parseTxtLine(const std::string& line, StrList& fields, const std::string& delims,
                          bool trim);
  // The words of a text separated by white space (blank, tab, carriage return, line feed);
  // a run of it counts as one separator, so no word is empty.
  static int splitWords(const std::string& text, StrList& words);
  // Drops the first '(' and the last ')' of the text itself, then splits it.
  static int parseParText(std::string& text, StrList& fields, const std::string& delims,
                          bool trim);
  static int parseParText(const std::string& text, StrList& fields, const std::string& delims,
                          bool trim);

  // Reads a comma-separated preset table: comment rows emptied, rows made numCols wide (the
  // first row's width when numCols is not positive; numCols receives the width), "$" cells
  // repeated from the row above, columns put in the order of the expected names (may be null).
  // A missing file is a fatal message; a missing name is logged at the given level.
  static bool parseTableDat(const std::string& path, int& numCols, const StrList* names,
                            RowTable& rows, TLogger::MsgLevel level);
  // The same table from a text in memory (a decrypted one never reaches the disk); the name
  // stands for it in messages.
  static bool parseTableText(const std::string& text, const std::string& name, int& numCols,
                             const StrList* names, RowTable& rows, TLogger::MsgLevel level);
  // The same two as tables of cells, which hold a table of any size in a few times its text
  // (a table of strings takes tens of times its text). The file is opened once: what is not a
  // regular file within TEXT_LIMIT is refused with an error line (a missing file with the
  // fatal 8005), and so is a table that would outgrow its offsets.
  static bool readTable(const std::string& path, int& numCols, const StrList* names,
                        TCellTable& table, TLogger::MsgLevel level);
  static bool readTableText(const std::string& text, const std::string& name, int& numCols,
                            const StrList* names, TCellTable& table, TLogger::MsgLevel level);
  // The most memory a table read as strings (parseTableDat, parseTableText) may take: a larger
  // one is refused with an error line naming it, instead of exhausting the host.
  static const uint64_t TABLE_MEMORY_LIMIT;
  // Number pairs, one per line; lines that do not read as numbers are skipped. -1 when the
  // file cannot be opened.
  static int parseDblFile(const std::string& path, std::vector<std::vector<double> >& table,
                          bool colForm);
  // Groups 'name(item,item) name(item)', appended to lists as [name, items...].
  static int parseListData(const std::string& text, RowTable& lists, const std::string& delims,
                           bool trim);

  // Replaces prefix + name + suffix of the pattern by the name's value; the output is written
  // only when something was replaced.
  static bool replacePatns(const std::string& inPath, const std::string& outPath,
                           const StrList& names, const StrList& values, const std::string& pattern,
                           const std::string& placeholder);
  // Case-blind regular-expression replacement, longest pattern first; a replacement's first
  // '@' stands for the pattern's first match in the line.
  static bool replacePatns(const std::string& inPath, const std::string& outPath,
                           const StrList& patterns, const StrList& replacements, bool firstOnly);
  // Data rows of the columns whose header field matches one of the patterns (case-blind
  // search); -1 when the file cannot be opened or its first line has no field.
  static int parseColumns(const std::string& path, const StrList& patterns, RowTable& rows,
                          const std::string& delims);

  // Case-blind comparison in the manner of strcasecmp (ASCII letters).
  static int compareNoCase(const std::string& a, const std::string& b);

private:
  // The table's rows made one width, comment rows emptied, "$" cells filled, columns ordered.
  static bool shapeTable(const std::string& path, int& numCols, const StrList* names,
                         TCellTable& table, TLogger::MsgLevel level);
  // The table as strings, when they fit TABLE_MEMORY_LIMIT; false, with an error line, when not.
  static bool tableRows(const TCellTable& table, const std::string& path, RowTable& rows);
};

// Removes blanks, tabs, carriage returns and line feeds from the end, and from the start too
// unless keepLeading is set. Returns the same text.
std::string& trimSpace(std::string& text, bool keepLeading = false);
// A trimmed copy (both ends).
std::string trimmed(std::string text);
// Every character through std::toupper.
std::string upperCase(std::string text);
// White space of the classic locale (blank, tab, line feed, vertical tab, form feed, carriage
// return), whatever locale the host has set.
inline bool isClassicSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// A decimal digit of the classic locale, whatever locale the host has set.
inline bool isClassicDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace KRV

extern "C" {
// Expands the repeat groups '/bits x count/' of a text of '0' and '1'. *output receives a
// malloc'ed text (free it) when a group was expanded, else null; null also for a result beyond
// the size limit or a count beyond 32 bits.
__attribute__((visibility("default"))) void expandDigitalPattern(const char* input,
                                                                 char** output);
}

#endif
