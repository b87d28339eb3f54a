#ifndef KRV_TCELLTABLE_H
#define KRV_TCELLTABLE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <istream>
#include <string>
#include <vector>

namespace KRV {

// A comma-separated table of text cells held in one block of text, for tables of any size: a
// cell is an offset into the block, where its length and its characters stand, so a row costs
// its text and four bytes a cell instead of a string object a cell. Empty cells take no text,
// and a cell that repeats the one above ("$") refers to its text. A row holds the cells its
// line gave, up to the table's width; the cells it lacks read as empty. A comment row holds no
// cells.
class TCellTable {
public:
  typedef std::vector<std::string> StrList;
  typedef std::vector<StrList> RowTable;

  TCellTable();

  // The lines of a text, split as a preset table's: each line trimmed of blanks, tabs, CR and
  // LF, an empty line or one of commas alone left out, the others split at every comma into
  // trimmed cells (an empty cell after a final comma dropped). The rows are appended; false,
  // with nothing more appended, when the table would outgrow what its offsets can address.
  // sizeHint: the text's size, when known, so that the block is made once.
  bool readLines(std::istream& in, uint64_t sizeHint = 0);
  bool readText(const std::string& text);
  // Appends a row of the given cells (a comment row when empty); false as above.
  bool appendRow(const StrList& cells);

  void clear();
  size_t rows() const { return mRowStart.size() - 1; }
  size_t width() const { return mWidth; }
  void setWidth(size_t width) { mWidth = width; }
  // The cells the row holds: 0 for a comment row, never more than the width.
  size_t cellsIn(size_t row) const { return mRowStart[row + 1] - mRowStart[row]; }
  bool isComment(size_t row) const { return cellsIn(row) == 0; }
  // The cell's text; empty beyond the cells the row holds.
  std::string cell(size_t row, size_t col) const;
  bool cellIs(size_t row, size_t col, const char* text) const;
  // The row as the width's cells; no cell for a comment row.
  StrList row(size_t row) const;

  // Shapes the rows read: a row whose first cell begins with '#' becomes a comment row, every
  // other row is cut to the width (the cells it lacks read as empty). Returns the first row
  // that is no comment (rows() when there is none).
  size_t shape(size_t width);
  // From row 2 on, in every row that is no comment, a cell that is exactly "$" takes the cell
  // of its column in the row before that is no comment (row 1 for row 2); after a comment row
  // 1 it stays.
  void repeatMarks();
  // Swaps two columns in every row from the given one on, comment rows left alone.
  void swapColumns(size_t fromRow, size_t a, size_t b);

  // As a table of strings: comment rows empty, every other row the width's cells.
  void toRows(RowTable& rows) const;
  // The bytes such a table of strings would take (its strings, their text and the rows).
  uint64_t rowTableBytes() const;
  // The bytes the table takes itself.
  uint64_t bytes() const;
  // Overwrites the text (a decrypted table's) before it is released.
  void wipe();

private:
  bool appendLine(const char* line, size_t size);
  void reserveText(uint64_t size);
  // Where the cell's text stands in mText, and its size (0 beyond the row's cells).
  size_t textAt(size_t row, size_t col, size_t& size) const;
  // The text's offset once stored; false when the table is full.
  bool addText(const char* text, size_t size, uint32_t& offset);
  bool addCell(uint32_t offset);
  bool closeRow();
  // Every row that is no comment given its full width; a swap needs every cell.
  void padRows();

  // Each cell: its length (7 bits a byte, low first), then its text. It takes no more than the
  // line it came from (the length stands where the comma stood) but for cells of 128 bytes and
  // more, so a block of the text's size and a little more is made once.
  std::string mText;
  // Offset of each cell's length in mText, and the first cell of each row with one past the
  // last row's. Double-ended queues grow in small blocks: no copy of the whole, no room left
  // over beyond a block.
  std::deque<uint32_t> mCells;
  std::deque<uint32_t> mRowStart;
  size_t mWidth;
};

}  // namespace KRV

#endif
