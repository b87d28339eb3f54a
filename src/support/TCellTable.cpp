#include "TCellTable.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace KRV {

namespace {

const uint64_t kMaxOffset = std::numeric_limits<uint32_t>::max();

bool isTrim(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// [from, to) without the trim set at either end.
void trimRange(const char* text, size_t& from, size_t& to) {
  while (from < to && isTrim(text[from])) ++from;
  while (to > from && isTrim(text[to - 1])) --to;
}

}  // namespace

TCellTable::TCellTable() : mText(1, '\0'), mRowStart(1, 0), mWidth(0) {}

void TCellTable::clear() {
  mText.assign(1, '\0');  // offset 0: the empty cell
  mCells.clear();
  mRowStart.assign(1, 0);
  mWidth = 0;
}

bool TCellTable::addText(const char* text, size_t size, uint32_t& offset) {
  uint8_t head[10];
  size_t n = 0;
  for (uint64_t v = size;; v >>= 7) {
    head[n++] = static_cast<uint8_t>((v & 0x7f) | (v >= 0x80 ? 0x80 : 0));
    if (v < 0x80) break;
  }
  if (mText.size() + n + size > kMaxOffset) return false;
  offset = static_cast<uint32_t>(mText.size());
  mText.append(reinterpret_cast<const char*>(head), n);
  mText.append(text, size);
  return true;
}

bool TCellTable::addCell(uint32_t offset) {
  if (mCells.size() >= kMaxOffset) return false;
  mCells.push_back(offset);
  return true;
}

bool TCellTable::closeRow() {
  mRowStart.push_back(static_cast<uint32_t>(mCells.size()));
  return true;
}

bool TCellTable::appendLine(const char* line, size_t size) {
  size_t from = 0, to = size;
  trimRange(line, from, to);
  if (from == to) return true;  // an empty line gives no row
  bool commas = true;
  for (size_t i = from; i < to && commas; ++i) commas = line[i] == ',';
  if (commas) return true;  // nor does one of delimiters alone

  const size_t first = mCells.size();
  const size_t textSize = mText.size();
  size_t start = from;
  for (;;) {
    const void* hit = std::memchr(line + start, ',', to - start);
    const size_t end = hit ? static_cast<size_t>(static_cast<const char*>(hit) - line) : to;
    size_t a = start, b = end;
    trimRange(line, a, b);
    uint32_t offset = 0;
    if ((a < b && !addText(line + a, b - a, offset)) || !addCell(offset)) {
      mCells.resize(first);
      mText.resize(textSize);
      return false;
    }
    if (!hit) break;
    start = end + 1;
    if (start == to) break;  // the empty cell after a final comma is dropped
  }
  return closeRow();
}

void TCellTable::reserveText(uint64_t size) {
  const uint64_t want = mText.size() + size + size / 64 + 16;
  if (want <= kMaxOffset) mText.reserve(static_cast<size_t>(want));
}

bool TCellTable::readLines(std::istream& in, uint64_t sizeHint) {
  reserveText(sizeHint);
  std::string line;
  // The end-of-file test comes before each read, as for every line reader of the library.
  while (!in.eof()) {
    std::getline(in, line);
    if (in.bad()) break;
    if (in.fail() && !in.eof()) break;
    if (!appendLine(line.data(), line.size())) return false;
  }
  return true;
}

bool TCellTable::readText(const std::string& text) {
  reserveText(text.size());
  const char* data = text.data();
  size_t start = 0;
  while (start <= text.size()) {
    const void* hit = std::memchr(data + start, '\n', text.size() - start);
    const size_t end = hit ? static_cast<size_t>(static_cast<const char*>(hit) - data) : text.size();
    if (!appendLine(data + start, end - start)) return false;
    if (!hit) break;
    start = end + 1;
  }
  return true;
}

bool TCellTable::appendRow(const StrList& cells) {
  const size_t first = mCells.size();
  const size_t textSize = mText.size();
  for (const std::string& c : cells) {
    uint32_t offset = 0;
    if ((!c.empty() && !addText(c.data(), c.size(), offset)) || !addCell(offset)) {
      mCells.resize(first);
      mText.resize(textSize);
      return false;
    }
  }
  return closeRow();
}

size_t TCellTable::textAt(size_t row, size_t col, size_t& size) const {
  size = 0;
  if (col >= cellsIn(row)) return 0;
  size_t pos = mCells[mRowStart[row] + col];
  uint64_t length = 0;
  for (int shift = 0;; shift += 7) {
    const uint8_t b = static_cast<uint8_t>(mText[pos++]);
    length |= static_cast<uint64_t>(b & 0x7f) << shift;
    if (!(b & 0x80)) break;
  }
  size = static_cast<size_t>(length);
  return pos;
}

std::string TCellTable::cell(size_t row, size_t col) const {
  size_t size = 0;
  const size_t pos = textAt(row, col, size);
  return std::string(mText.data() + pos, size);
}

bool TCellTable::cellIs(size_t row, size_t col, const char* text) const {
  size_t size = 0;
  const size_t pos = textAt(row, col, size);
  return size == std::strlen(text) && std::memcmp(mText.data() + pos, text, size) == 0;
}

TCellTable::StrList TCellTable::row(size_t r) const {
  StrList out;
  if (isComment(r)) return out;
  out.reserve(mWidth);
  for (size_t c = 0; c < mWidth; ++c) out.push_back(cell(r, c));
  return out;
}

size_t TCellTable::shape(size_t width) {
  mWidth = width;
  size_t write = 0;
  size_t header = rows();
  for (size_t r = 0; r < rows(); ++r) {
    size_t size = 0;
    const size_t first = textAt(r, 0, size);
    const bool comment = size > 0 && mText[first] == '#';
    const size_t start = mRowStart[r], count = cellsIn(r);
    const size_t keep = comment ? 0 : std::min(count, width);
    // Cells only move down, so none still to be read is overwritten; the next row's start is
    // read before this row's is changed.
    for (size_t i = 0; i < keep; ++i) mCells[write + i] = mCells[start + i];
    mRowStart[r] = static_cast<uint32_t>(write);
    write += keep;
    if (keep > 0 && header == rows()) header = r;
  }
  mRowStart.back() = static_cast<uint32_t>(write);
  mCells.resize(write);
  return header;
}

void TCellTable::repeatMarks() {
  size_t prev = 1;
  for (size_t r = 2; r < rows(); ++r) {
    if (isComment(r)) continue;
    if (!isComment(prev)) {
      for (size_t c = 0; c < cellsIn(r); ++c) {
        if (!cellIs(r, c, "$")) continue;
        mCells[mRowStart[r] + c] = c < cellsIn(prev) ? mCells[mRowStart[prev] + c] : 0;
      }
    }
    prev = r;
  }
}

void TCellTable::padRows() {
  bool full = true;
  for (size_t r = 0; r < rows() && full; ++r) full = isComment(r) || cellsIn(r) == mWidth;
  if (full) return;
  std::deque<uint32_t> cells;
  std::deque<uint32_t> starts(1, 0);
  for (size_t r = 0; r < rows(); ++r) {
    if (!isComment(r))
      for (size_t c = 0; c < mWidth; ++c)
        cells.push_back(c < cellsIn(r) ? mCells[mRowStart[r] + c] : 0);
    starts.push_back(static_cast<uint32_t>(cells.size()));
  }
  mCells.swap(cells);
  mRowStart.swap(starts);
}

void TCellTable::swapColumns(size_t fromRow, size_t a, size_t b) {
  if (a >= mWidth || b >= mWidth) return;
  padRows();
  for (size_t r = fromRow; r < rows(); ++r)
    if (!isComment(r)) std::swap(mCells[mRowStart[r] + a], mCells[mRowStart[r] + b]);
}

void TCellTable::toRows(RowTable& out) const {
  out.assign(rows(), StrList());
  for (size_t r = 0; r < rows(); ++r) out[r] = row(r);
}

uint64_t TCellTable::rowTableBytes() const {
  const uint64_t inPlace = std::string().capacity();  // what a string holds without the heap
  uint64_t total = static_cast<uint64_t>(rows()) * sizeof(StrList);
  for (size_t r = 0; r < rows(); ++r) {
    if (isComment(r)) continue;
    total += static_cast<uint64_t>(mWidth) * sizeof(std::string);
    for (size_t c = 0; c < cellsIn(r); ++c) {
      size_t size = 0;
      textAt(r, c, size);
      if (size > inPlace) total += size + 1;
    }
  }
  return total;
}

uint64_t TCellTable::bytes() const {
  return mText.capacity() + (mCells.size() + mRowStart.size()) * sizeof(uint32_t);
}

void TCellTable::wipe() { std::fill(mText.begin(), mText.end(), '\0'); }

}  // namespace KRV
