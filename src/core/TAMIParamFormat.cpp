// The declaration side of a parameter tree: Usage, Type, Format and Description entries, value
// lists and tables, the parameter-file reader and the tree writer.
#include <algorithm>
#include <memory>
#include <sstream>

#include "TAMIParam.h"
#include "TAtomicFile.h"
#include "TTextUtil.h"
#include "topdefine.h"

namespace KRV {

namespace {

// The position the string searches return when nothing is found; compared against below to tell a
// word with no following blank.
const size_t NPOS = std::string::npos;

// Tabs and line breaks separate words as blanks do.
const char* const BLANKS = " \t\r\n";

// Splits on any of the blank characters, so a row such as "1\t2  3" gives three words.
TTextUtil::StrList splitBlanks(const std::string& text) {
  TTextUtil::StrList words;
  TTextUtil::parseTxtLine(text, words, BLANKS, true);
  return words;
}

// The entries a declaration reads: a branch's children, or a leaf itself.
std::vector<const TAMIParam::ParmNode*> candidatesOf(const TAMIParam::ParmNode* node) {
  // A null node gives no candidates, and so does a branch whose child list is null; every lookup
  // that walks this list then finds nothing and returns its not-found value.
  std::vector<const TAMIParam::ParmNode*> out;
  if (!node) return out;
  // For a leaf the node is its own only candidate, so a caller that passes a single (Type Float)
  // entry reads that entry directly instead of searching a branch.
  if (node->kind == TAMIParam::KIND_BRANCH) {
    if (const TAMIParam::NodeList* list = node->children())
      out.assign(list->begin(), list->end());
  } else {
    out.push_back(node);
  }
  return out;
}

// The element code of a column or list for a type slot, and the node kind of such a list.
int elementCode(int typeSlot) {
  // Maps a Type slot to how one element is stored. Booleans share the int storage, and every slot
  // that is not Integer, String or Boolean is stored as a double.
  switch (typeSlot) {
    case TAMIParam::INTEGER: return TAMIParam::KIND_INT;
    case TAMIParam::STRING: return TAMIParam::KIND_TEXT;
    case TAMIParam::BOOLEAN: return TAMIParam::KIND_BOOL;
    default: return TAMIParam::KIND_DOUBLE;  // Float, Tap, UI
  }
}

int listKind(int typeSlot) {
  switch (typeSlot) {
    case TAMIParam::INTEGER: return TAMIParam::KIND_INT_LIST;
    case TAMIParam::STRING: return TAMIParam::KIND_TEXT_LIST;
    case TAMIParam::BOOLEAN: return TAMIParam::KIND_BOOL_LIST;
    default: return TAMIParam::KIND_DOUBLE_LIST;
  }
}

// An element array of the given code, sized for count elements.
TAMIParam::ArryVal* newArray(int code, size_t count) {
  // The array is held by a unique_ptr until it is filled, so an allocation that throws does not
  // leak the ArryVal.
  std::unique_ptr<TAMIParam::ArryVal> arr(new TAMIParam::ArryVal());
  arr->type = code;
  switch (code) {
    case TAMIParam::KIND_BOOL:
    // The trailing () zero-fills the ints and doubles; strings start empty. For example,
    // newArray(KIND_DOUBLE, 3) gives three doubles of 0.0.
    case TAMIParam::KIND_INT: arr->data = new int[count](); break;
    case TAMIParam::KIND_DOUBLE: arr->data = new double[count](); break;
    default: arr->data = new std::string[count]; break;
  }
  // The count is set only after the allocation has succeeded, so it never claims more elements
  // than data holds.
  arr->count = count;
  return arr.release();
}

std::string elementText(const TAMIParam::ArryVal& arr, size_t i) {
  switch (arr.type) {
    // Any nonzero int reads as True here, while getBolData treats only 1 as true.
    case TAMIParam::KIND_BOOL: return static_cast<int*>(arr.data)[i] ? "True" : "False";
    case TAMIParam::KIND_INT: return stringify<int>(static_cast<int*>(arr.data)[i]);
    case TAMIParam::KIND_DOUBLE: return stringify<double>(static_cast<double*>(arr.data)[i]);
    default: return static_cast<std::string*>(arr.data)[i];
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Tables

void TAMIParam::ParmTabl::clear() {
  // Deletes each column object before the pointers are dropped, since the table owns its columns.
  for (ArryVal* column : mColumns) delete column;
  mColumns.clear();
  mColNames.clear();
}

int TAMIParam::ParmTabl::getNumCols() const { return static_cast<int>(mColumns.size()); }

int TAMIParam::ParmTabl::getNumRows() const {
  // The row count is taken from column 0 only; getTable builds every column with the same count.
  if (mColumns.empty() || !mColumns[0]) return 0;
  return static_cast<int>(mColumns[0]->count);
}

int TAMIParam::ParmTabl::getDatType(int col) const {
  // Returns -1 for an index outside the table or a null column, so a caller can tell this apart
  // from the element codes 0, 1, 2 and 7.
  if (col < 0 || col >= getNumCols() || !mColumns[col]) return -1;
  return mColumns[col]->type;
}

namespace {

const TAMIParam::ArryVal* cellColumn(const std::vector<TAMIParam::ArryVal*>& cols, int row,
                                     int col) {
  // Returns null for any column or row outside the table, or for a column with no data, so every
  // cell getter can fall back to its own empty value.
  if (col < 0 || static_cast<size_t>(col) >= cols.size() || !cols[col]) return nullptr;
  const TAMIParam::ArryVal* arr = cols[col];
  if (row < 0 || static_cast<uint64_t>(row) >= arr->count || !arr->data) return nullptr;
  return arr;
}

}  // namespace

double TAMIParam::ParmTabl::getDblData(int row, int col) const {
  const ArryVal* arr = cellColumn(mColumns, row, col);
  if (!arr) return 0.0;
  switch (arr->type) {
    // A double cell is returned as it is; bool and int cells are widened from their int storage,
    // so True reads as 1.0.
    case KIND_DOUBLE: return static_cast<double*>(arr->data)[row];
    case KIND_BOOL:
    case KIND_INT: return static_cast<int*>(arr->data)[row];
    default: return 0.0;
  }
}

int TAMIParam::ParmTabl::getIntData(int row, int col) const {
  const ArryVal* arr = cellColumn(mColumns, row, col);
  if (!arr) return 0;
  switch (arr->type) {
    case KIND_BOOL:
    case KIND_INT: return static_cast<int*>(arr->data)[row];
    case KIND_DOUBLE: {
      // The comparison rejects NaN, because both tests fail. For example, 3.7 gives 3, -3.7 gives
      // -3 (truncation toward zero), and 3e9 gives 0.
      const double v = static_cast<double*>(arr->data)[row];
      // Out of the int range (or not a number) has no int to give.
      return (v >= -2147483648.0 && v < 2147483648.0) ? static_cast<int>(v) : 0;
    }
    default: return 0;
  }
}

bool TAMIParam::ParmTabl::getBolData(int row, int col) const {
  const ArryVal* arr = cellColumn(mColumns, row, col);
  // Only bool and int columns can answer. A double or text cell reads as false.
  if (!arr || (arr->type != KIND_BOOL && arr->type != KIND_INT)) return false;
  // A stored 1 is true; 0 or any other number, such as 2, is false.
  return static_cast<int*>(arr->data)[row] == 1;
}

std::string TAMIParam::ParmTabl::getStrData(int row, int col) const {
  const ArryVal* arr = cellColumn(mColumns, row, col);
  if (!arr) return std::string();
  // Every column kind is given as text, so a double cell comes back through stringify.
  return elementText(*arr, static_cast<size_t>(row));
}

std::string TAMIParam::ParmTabl::getColName(int col, bool unquote) const {
  // Indexes the names, not the columns, so a table without Labels answers with an empty name for
  // every column.
  if (col < 0 || static_cast<size_t>(col) >= mColNames.size()) return std::string();
  const std::string& name = mColNames[col];
  return unquote ? TTextUtil::replaceText(name, "\"", "") : name;
}

int TAMIParam::ParmTabl::getColIndx(const std::string& name, bool exact, bool unquote) const {
  // With no columns there is no index to give, even when names were read.
  if (mColumns.empty()) return -1;
  // The wanted name goes through the same unquoting and upper-casing as each stored name below, so
  // "\"tap\"" finds a column labelled tap when unquote is set and exact is not.
  std::string wanted = unquote ? TTextUtil::replaceText(name, "\"", "") : name;
  if (!exact) wanted = upperCase(wanted);
  // The scan runs in column order and returns the first match, so of two columns with the same
  // name only the lower index can be found.
  for (size_t c = 0; c < mColNames.size(); ++c) {
    std::string have = getColName(static_cast<int>(c), unquote);
    if (!exact) have = upperCase(have);
    if (have == wanted) return static_cast<int>(c);
  }
  return -1;
}

// ---------------------------------------------------------------------------------------------
// Usage, Type, Format, Description

int TAMIParam::getParmVal(const ParmNode* node, int slot, int low, int high,
                          const std::vector<std::string>& table) const {
  // For a branch, slot picks the entry name to look for, for example Usage. For a leaf, the leaf's
  // own name is the target, so the leaf matches itself and its value is tested.
  if (!node) return -1;
  std::string target;
  if (node->kind == KIND_BRANCH) {
    if (slot < 0 || static_cast<size_t>(slot) >= table.size()) return -1;
    target = table[slot];
  } else {
    target = upperCase(node->name);
  }
  if (target.empty()) return -1;
  // Only the first entry with the target name is tested: if its value is no word in [low, high),
  // the answer is -1 and later entries of that name are not tried.
  for (const ParmNode* c : candidatesOf(node)) {
    if (upperCase(c->name) != target) continue;
    const std::string value = upperCase(c->value.strVal);
    // The upper bound is clipped to the table size, so a short table cannot be read past its end.
    // An empty slot never matches.
    const int top = std::min(high, static_cast<int>(table.size()));
    for (int i = std::max(low, 0); i < top; ++i)
      if (!table[i].empty() && table[i] == value) return i;
    return -1;
  }
  return -1;
}

int TAMIParam::getUsage(const ParmNode* node) const {
  // Slots 20 to 25 cover the gap slot before In and then In through Dep. The same pattern gives
  // Type slots 27 to 33 and Format slots 35 to 45 below.
  return getParmVal(node, USAGE, PARM_GAP_20, PARM_GAP_26, sParmTag);
}

int TAMIParam::getType(const ParmNode* node) const {
  return getParmVal(node, TYPE, PARM_GAP_27, PARM_GAP_34, sParmTag);
}

int TAMIParam::getFormat(const ParmNode* node) const {
  return getParmVal(node, FORMAT, PARM_GAP_35, PARM_GAP_46, sParmTag);
}

const char* TAMIParam::getDesc(const ParmNode* node) const {
  // The returned pointer points into the entry's own string, so it stays valid only while that
  // node lives and its value is not changed.
  if (!node) return nullptr;
  const std::string target =
      node->kind == KIND_BRANCH ? getParmTag(DESCRIPTION) : upperCase(node->name);
  if (target.empty()) return nullptr;
  for (const ParmNode* c : candidatesOf(node))
    if (upperCase(c->name) == target) return c->value.strVal.c_str();
  return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Parameter files

bool TAMIParam::parseFile(const std::string& path) {
  TTextUtil::StrList lines;
  // A file that gives no lines at all is refused here, before any quote scanning.
  if (TTextUtil::parseTxtFile(path, lines, true) == 0) return false;

  // '|' starts a comment unless it stands inside a quoted text, which may span lines.
  std::string joined;
  bool inQuote = false;
  for (const std::string& line : lines) {
    // A blank line or a line that begins with '|' is dropped whole, but only outside a quote,
    // because inside a quote it is part of the text.
    if (!inQuote && (line.empty() || line[0] == '|')) continue;
    size_t cut = line.size();
    // Quotes are toggled character by character, so in (Desc "a|b") | note the first '|' is kept
    // and the line is cut at the second one.
    for (size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '"') {
        inQuote = !inQuote;
      } else if (line[i] == '|' && !inQuote) {
        cut = i;
        break;
      }
    }
    const std::string piece = trimmed(line.substr(0, cut));
    if (piece.empty()) continue;
    // A blank between lines keeps a value that goes on in the next line apart from its name.
    if (!joined.empty()) joined += ' ';
    joined += piece;
  }
  // A file made only of comments ends here and leaves the current tree alone, because parseData is
  // never called.
  if (joined.empty()) return false;
  return parseData(joined.c_str());
}

TAMIParam::ParmTabl* TAMIParam::getTable(const ParmNode* typeEntry, const ParmNode* tableEntry,
                                         ParmTabl& table) const {
  // The caller's table is emptied first, so on any refusal below it holds no columns or names.
  table.clear();
  if (!typeEntry || !tableEntry) return nullptr;

  const TTextUtil::StrList words = splitBlanks(upperCase(typeEntry->value.strVal));
  std::vector<int> types;
  for (const std::string& word : words) {
    // Each word of the Type entry must name a type between Float and UI. For example, "Float
    // Integer" gives two types, while an unknown word makes the counts differ and the table is
    // refused.
    for (int slot = FLOAT; slot <= UI; ++slot) {
      if (!word.empty() && word == getParmTag(static_cast<AMI_PARM>(slot))) {
        types.push_back(slot);
        break;
      }
    }
  }
  if (words.empty() || types.size() != words.size()) return nullptr;

  std::vector<TTextUtil::StrList> rows;
  if (const NodeList* list = tableEntry->children()) {
    for (const ParmNode* child : *list) {
      // A Labels child gives the column names and is not counted as a row.
      if (upperCase(child->name) == getParmTag(LABELS)) {
        table.mColNames = splitBlanks(child->value.strVal);
        continue;
      }
      std::string text;
      if (child->kind == KIND_TEXT && child->name == child->value.strVal &&
          !child->name.empty() && child->name[0] == '(') {
        // A one-cell row such as (5) is parsed as a leaf without a value.
        text = child->name.substr(1);
      } else {
        // The child's name is the first cell and its value holds the rest. For example, a child (1
        // 2 3) parses as name "1" with value "2 3", which gives the cells 1, 2 and 3.
        text = upperCase(child->name) + " " + child->value.strVal;
      }
      rows.push_back(splitBlanks(text));
    }
  }

  const size_t cells = rows.empty() ? 0 : rows[0].size();
  // Every row must have as many cells as the first row.
  for (const TTextUtil::StrList& row : rows)
    if (row.size() != cells) return nullptr;
  if (!rows.empty()) {
    // One type serves every column; otherwise there must be one type per column. For example, Type
    // "Float" with rows (1 2)(3 4) gives two double columns of two rows each.
    if (words.size() != 1 && words.size() != cells) return nullptr;
    if (!table.mColNames.empty() && table.mColNames.size() != cells) return nullptr;
  }

  for (size_t p = 0; p < cells; ++p) {
    // The column pointer is pushed while the unique_ptr still owns it, so a throw from a cell
    // conversion or from push_back frees the column instead of leaking it.
    const int slot = types.size() == 1 ? types[0] : types[p];
    const int code = elementCode(slot);
    std::unique_ptr<ArryVal> column(newArray(code, rows.size()));
    for (size_t r = 0; r < rows.size(); ++r) {
      const std::string& cell = rows[r][p];
      if (code == KIND_TEXT) {
        static_cast<std::string*>(column->data)[r] = cell;
        continue;
      }
      ParmNode scalar;
      scalar.name = cell;
      scalar.value.strVal = cell;
      // The scalar is both the source and the output: getDftValu reads its text and writes the
      // typed value back into the same node.
      getDftValu(scalar, static_cast<AMI_PARM>(slot), scalar);  // raises a cell that is no number
      if (code == KIND_DOUBLE)
        static_cast<double*>(column->data)[r] = scalar.value.dblVal;
      else
        static_cast<int*>(column->data)[r] = scalar.value.intVal;
    }
    table.mColumns.push_back(column.get());
    column.release();
  }
  return &table;
}

TAMIParam::ParmNode* TAMIParam::getFmtData(const ParmNode* node, AMI_PARM& format,
                                           ParmNode& output) const {
  // An output that holds a child list is refused, because reading a format into it would free that
  // list.
  if (!node || output.items.kind() == KIND_BRANCH) return nullptr;
  const std::vector<const ParmNode*> cands = candidatesOf(node);

  const ParmNode* typeEntry = nullptr;
  int type = -1;
  // Only the first Type entry is read. Its value is matched by prefix in slot order from Float to
  // UI, so "Float" gives FLOAT.
  for (const ParmNode* c : cands) {
    if (upperCase(c->name) != getParmTag(TYPE)) continue;
    typeEntry = c;
    const std::string value = upperCase(trimmed(c->value.strVal));
    for (int slot = FLOAT; slot <= UI && type < 0; ++slot) {
      const std::string tag = getParmTag(static_cast<AMI_PARM>(slot));
      if (!tag.empty() && value.compare(0, tag.size(), tag) == 0) type = slot;
    }
    break;
  }
  // Without a known type nothing can be converted, so no format is read.
  if (type < 0) return nullptr;

  bool found = false;
  // Every format entry found is read into the same output, so when a branch holds several, the
  // last one decides both the output and the format tag.
  for (const ParmNode* c : cands) {
    std::string name = upperCase(c->name);
    std::string value = trimmed(c->value.strVal);
    // An entry written as (Format Range 5 0 10) is read as if it were (Range 5 0 10): the format
    // name is taken from the first word of the value.
    if (name == getParmTag(FORMAT)) {
      const size_t blank = value.find_first_of(BLANKS);
      name = upperCase(value.substr(0, blank));
      value = blank == NPOS ? std::string() : value.substr(blank + 1);
    }
    int slot = -1;
    for (int s = VALUE; s <= DJRJ; ++s) {
      const std::string tag = getParmTag(static_cast<AMI_PARM>(s));
      if (!tag.empty() && name == tag) {
        slot = s;
        break;
      }
    }
    if (slot < 0) continue;

    // The first word of Range, List and the like is their typical value. A Value has only
    // its value, which may be a quoted text with blanks.
    value = trimmed(value);
    const size_t blank = value.find_first_of(BLANKS);
    // The typical value is dropped from every format except Value. For example, "5 0 10" for a
    // Range leaves "0 10", while a single word such as (List 5) has no blank and is kept whole.
    if (blank != NPOS && slot != VALUE) value = trimmed(value.substr(blank + 1));

    if (slot == VALUE) {
      ParmNode scalar;
      scalar.name = c->name;
      scalar.value.strVal = value;
      getDftValu(scalar, static_cast<AMI_PARM>(type), scalar);
      // A scalar holds no list or table, so whatever an earlier entry put into the output is freed
      // here.
      output.items.reset();
      output.kind = scalar.kind;
      output.value = scalar.value;
    } else if (slot == TABLE) {
      std::unique_ptr<ParmTabl> table(new ParmTabl());
      ParmTabl* filled = getTable(typeEntry, c, *table);
      // The kind becomes a table even when the Type and Table entries do not fit; the items then
      // hold nothing.
      output.kind = KIND_TABLE;
      output.items.setTable(filled ? table.release() : nullptr);
    } else {
      // Range, List, Corner, Increment, Steps, Gaussian, Dual_Dirac and DjRj all become one
      // element list of the parameter's type.
      const TTextUtil::StrList items = splitBlanks(value);
      const int code = elementCode(type);
      std::unique_ptr<ArryVal> arr(newArray(code, items.size()));
      for (size_t i = 0; i < items.size(); ++i) {
        if (code == KIND_TEXT) {
          static_cast<std::string*>(arr->data)[i] = items[i];
          continue;
        }
        ParmNode scalar;
        scalar.name = items[i];
        scalar.value.strVal = items[i];
        getDftValu(scalar, static_cast<AMI_PARM>(type), scalar);
        if (code == KIND_DOUBLE)
          static_cast<double*>(arr->data)[i] = scalar.value.dblVal;
        else
          static_cast<int*>(arr->data)[i] = scalar.value.intVal;
      }
      output.kind = listKind(type);
      output.items.setList(arr.release(), output.kind);
    }
    format = static_cast<AMI_PARM>(slot);
    found = true;
  }
  return found ? &output : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Writing

namespace {

// The value part of an entry: what follows its name.
void writeValue(std::ostringstream& out, const TAMIParam::ParmNode& node) {
  switch (node.kind) {
    // Each value is written after a blank, so that it stays apart from the entry name that the
    // caller wrote before it.
    case TAMIParam::KIND_BOOL: out << ' ' << (node.value.intVal ? "True" : "False"); break;
    case TAMIParam::KIND_DOUBLE: out << ' ' << stringify<double>(node.value.dblVal); break;
    case TAMIParam::KIND_INT: out << ' ' << stringify<int>(node.value.intVal); break;
    case TAMIParam::KIND_TEXT: out << ' ' << node.value.strVal; break;
    case TAMIParam::KIND_BOOL_LIST:
    case TAMIParam::KIND_DOUBLE_LIST:
    case TAMIParam::KIND_INT_LIST:
    case TAMIParam::KIND_TEXT_LIST: {
      // A list is written only when the items hold a list of the same kind as the node, so a node
      // whose kind and items disagree writes no elements.
      if (node.items.kind() != node.kind || !node.items.list()) break;
      const TAMIParam::ArryVal& arr = *node.items.list();
      for (uint64_t i = 0; i < arr.count; ++i) out << ' ' << elementText(arr, i);
      break;
    }
    case TAMIParam::KIND_TABLE: {
      if (!node.items.table()) break;
      const TAMIParam::ParmTabl& table = *node.items.table();
      if (!table.mColNames.empty()) {
        out << " (Labels";
        for (const std::string& name : table.mColNames) out << ' ' << name;
        out << ')';
      }
      // Cells are written through getStrData, so numbers come out as stringify text and booleans
      // as True or False.
      for (int r = 0; r < table.getNumRows(); ++r) {
        out << " (";
        for (int c = 0; c < table.getNumCols(); ++c)
          out << (c ? " " : "") << table.getStrData(r, c);
        out << ')';
      }
      break;
    }
    default: break;
  }
}

bool isValueEntry(const TAMIParam::ParmNode& entry) {
  // Default and Value are the entries that carry a parameter's value in a string for AMI_Init.
  const std::string upper = upperCase(entry.name);
  return upper == TAMIParam::getParmTag(TAMIParam::DEFAULT) ||
         upper == TAMIParam::getParmTag(TAMIParam::VALUE);
}

// The first word of the text; a quoted text counts as one word with its quotes.
std::string firstWord(const std::string& text) {
  if (text.empty()) return text;
  // An unclosed quote has no end, so the whole text is returned as one word.
  if (text[0] == '"') {
    const size_t close = text.find('"', 1);
    return close == NPOS ? text : text.substr(0, close + 1);
  }
  return text.substr(0, text.find_first_of(BLANKS));
}

// The typical value of a Range, List, Corner, Increment or Steps entry, also when written as
// (Format List ...): the first word after the format's name. A Format Value entry gives its
// value.
bool typicalValue(const TAMIParam::ParmNode& entry, std::string& typical) {
  std::string name = upperCase(entry.name);
  std::string rest = trimmed(entry.value.strVal);
  // (Format Value x y) gives all of "x y" as its value, because a Value keeps its blanks.
  if (name == TAMIParam::getParmTag(TAMIParam::FORMAT)) {
    const size_t blank = rest.find_first_of(BLANKS);
    name = upperCase(rest.substr(0, blank));
    rest = blank == NPOS ? std::string() : trimmed(rest.substr(blank));
    if (name == TAMIParam::getParmTag(TAMIParam::VALUE) && !rest.empty()) {
      typical = rest;
      return true;
    }
  }
  bool listFormat = false;
  // Only Range, List, Corner, Increment and Steps have a typical first word. For example, (Range 5
  // 0 10) gives "5".
  for (int s = TAMIParam::RANGE; s <= TAMIParam::STEPS; ++s)
    if (!name.empty() && name == TAMIParam::getParmTag(static_cast<TAMIParam::AMI_PARM>(s)))
      listFormat = true;
  if (!listFormat || rest.empty()) return false;
  typical = firstWord(rest);
  return !typical.empty();
}

}  // namespace

bool TAMIParam::writeArry(std::ostringstream& out, const ParmNode* node, bool valuesOnly) {
  if (!node) return false;
  // A branch whose child list is null falls through to writeValue, which writes nothing for a
  // branch, so only "(name)" is written.
  out << '(' << node->name;
  const NodeList* list = node->children();
  if (node->kind == KIND_BRANCH && list) {
    // The children are sorted in a copy, so writing never changes the order of the tree itself.
    // The sort is stable, so items that compare equal keep their document order.
    NodeList children(*list);
    std::stable_sort(children.begin(), children.end(), compareItem);
    // A declaration without a Default passes the typical value of its list, as a simulator
    // would.
    bool valued = false;
    // The check runs before the loop so that a Default appearing after a Range still keeps the
    // Range's typical value out of the output.
    for (const ParmNode* child : children)
      if (child->kind != KIND_BRANCH && isValueEntry(*child)) valued = true;
    for (const ParmNode* child : children) {
      if (child->kind == KIND_BRANCH) {
        writeArry(out, child, valuesOnly);
        continue;
      }
      std::string open = "(" + child->name, close = ")";
      if (valuesOnly) {
        // In a values-only string, declaration entries are dropped; the first of them that has a
        // typical value stands in for a missing Default, once only.
        if (!isValueEntry(*child)) {
          std::string typical;
          if (!valued && typicalValue(*child, typical)) {
            out << ' ' << typical;
            valued = true;
          }
          continue;
        }
        // A value entry is written without its own parentheses. For example, (Foo (Default 3)
        // (Usage In)) becomes "(Foo 3)" followed by a line break.
        open.clear();
        close.clear();
      }
      out << open;
      writeValue(out, *child);
      out << close;
    }
  } else {
    // A single entry given on its own is written with its value.
    writeValue(out, *node);
  }
  out << ")\n";
  // The stream's state is checked once, after the whole node and its children have been written.
  if (!out) throw std::runtime_error("Error stringifing...");
  return true;
}

// Written whole beside its name and moved over it: never through a planted link, never into a
// FIFO or a device.
bool TAMIParam::writeFile(const std::string& path) const {
  // Without a tree there is nothing to write, and no file is created.
  if (!mParmRoot) return false;
  TAtomicFile file(path);
  if (!file.open()) return false;
  std::ostringstream text;
  // The whole text is built in memory before any of it reaches the file; if writeArry raises,
  // commit is never reached.
  writeArry(text, mParmRoot, false);
  file.stream() << text.str();
  return file.commit();
}

}  // namespace KRV
