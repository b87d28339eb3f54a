#ifndef KRV_TCELLREADER_H
#define KRV_TCELLREADER_H

#include <cstddef>
#include <functional>
#include <string>

namespace KRV {

// The cells of one table read as numbers, alike for every table a stage reads (CTLE data,
// preset criteria, the FFE optimiser's channel, CSV waveforms). A cell that does not begin with
// a number is thrown as its text, as TDouble::valueOf throws it, for the caller's refusal. Text
// after a cell's number (a unit, a stray letter) is ignored, as in a parameter, with one
// warning per table: the first such cell named by the table, its data row and column, and,
// unless the table is encrypted, its text and the number used.
class TCellReader {
public:
  // label names the reader ("CTLE: CTLE_PARM_FILE"; may be empty), table the kind of file
  // ("table", "preset table"), file its name. format is the logger's line form, one %s
  // (empty: the utilities' text message).
  TCellReader(const std::string& label, const std::string& table, const std::string& file,
              bool encrypted, const std::string& format = std::string());

  // The cell's number. row counts data rows from 1 below the header (comment rows not
  // counted), column from 1 at the left; header is the column's header cell (empty: none,
  // and never shown for an encrypted table).
  double number(const std::string& text, std::size_t row, std::size_t column,
                const std::string& header = std::string());
  // The same, the data row counted by rowOf only when the warning names the cell (a caller
  // whose rows hold comment rows counts them only then).
  double number(const std::string& text, const std::function<std::size_t()>& rowOf,
                std::size_t column, const std::string& header = std::string());
  // Whether the table's warning has been given.
  bool noted() const { return mNoted; }

private:
  // The text after the number, when it is the table's first (false once the table is noted).
  bool firstRest(const std::string& text, std::size_t used, std::string& rest) const;
  void warn(const std::string& text, double value, const std::string& rest, std::size_t row,
            std::size_t column, const std::string& header);

  std::string mLabel;
  std::string mTable;
  std::string mFile;
  bool mEncrypted;
  std::string mFormat;
  bool mNoted = false;
};

}  // namespace KRV

#endif
