#include "TAMIParam.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <locale>
#include <mutex>
#include <set>
#include <sstream>

#include "TTextUtil.h"

namespace KRV {

std::vector<std::string> TAMIParam::sParmTag;

namespace {

const size_t NPOS = std::string::npos;

// Deeper nesting than any parameter string needs; bounds the recursion on hostile input.
const int MAX_DEPTH = 256;

struct ParseFailure {};

// A tab, carriage return or line feed separates a name from its value as a blank does: parameter
// files and strings are often laid out with them.
const char* const BLANKS = " \t\r\n";

// Appends the node, freeing it when the list cannot grow.
void adopt(TAMIParam::NodeList& list, TAMIParam::ParmNode* node) {
  try {
    list.push_back(node);
  } catch (...) {
    delete node;
    throw;
  }
}

}  // namespace

// Everything the scan needs about the whole text, gathered once so that the items of every
// nesting level are found in time that grows with the text, not with its square: a search for
// a parenthesis, a blank or a quote count is a binary search among the positions of those
// characters, however far the answer lies or whether there is one at all.
struct TAMIParam::Scan {
  std::string text;
  // The positions of each kind of character, in text order.
  std::vector<uint32_t> opens, closes, blanks, quotes, parens;
  // dropAfter[e]: for the text from just after parens[e], the first index at which its
  // parentheses close one more than they open (quotes not considered), or -1.
  std::vector<int64_t> dropAfter;
  // The longest text the positions hold.
  static constexpr size_t MAX_TEXT = UINT32_MAX - 1;

  explicit Scan(std::string source) : text(std::move(source)) {
    const size_t n = text.size();
    if (n > MAX_TEXT) throw ParseFailure();
    // balance: '(' less ')' so far; its range bounds the table below.
    int64_t balance = 0, low = 0, high = 0;
    for (size_t i = 0; i < n; ++i) {
      const char c = text[i];
      const uint32_t at = static_cast<uint32_t>(i);
      if (c == '(' || c == ')') {
        (c == '(' ? opens : closes).push_back(at);
        parens.push_back(at);
        balance += c == '(' ? 1 : -1;
        low = std::min(low, balance);
        high = std::max(high, balance);
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        blanks.push_back(at);
      } else if (c == '"') {
        quotes.push_back(at);
      }
    }
    // Right to left: firstAt[v - low + 1] is the position of the first parenthesis after the
    // current one after which the balance is v.
    dropAfter.assign(parens.size(), -1);
    std::vector<int64_t> firstAt(static_cast<size_t>(high - low + 2), -1);
    for (size_t e = parens.size(); e-- > 0;) {
      const int64_t after = balance;  // the balance just after parens[e]
      balance -= text[parens[e]] == '(' ? 1 : -1;
      dropAfter[e] = firstAt[static_cast<size_t>(after - 1 - low + 1)];
      firstAt[static_cast<size_t>(after - low + 1)] = parens[e];
    }
  }

  // The first of the positions in [from, end), or NPOS.
  static size_t first(const std::vector<uint32_t>& at, size_t from, size_t end) {
    if (from >= end) return NPOS;
    auto it = std::lower_bound(at.begin(), at.end(), from);
    return it != at.end() && *it < end ? *it : NPOS;
  }
  size_t find(char c, size_t from, size_t end) const {
    return first(c == '(' ? opens : closes, from, end);
  }
  size_t findBlank(size_t from, size_t end) const { return first(blanks, from, end); }
  // The last ')' in [begin, end), or NPOS.
  size_t lastClose(size_t begin, size_t end) const {
    auto it = std::lower_bound(closes.begin(), closes.end(), end);
    if (it == closes.begin()) return NPOS;
    --it;
    return *it >= begin ? *it : NPOS;
  }
  uint32_t quotesIn(size_t from, size_t to) const {
    return static_cast<uint32_t>(std::lower_bound(quotes.begin(), quotes.end(), to) -
                                 std::lower_bound(quotes.begin(), quotes.end(), from));
  }
  // For the text from just after the parenthesis at index paren: the first index at which its
  // parentheses close one more than they open, or -1.
  int64_t dropAfterParen(size_t paren) const {
    auto it = std::lower_bound(parens.begin(), parens.end(), paren);
    return it != parens.end() && *it == paren ? dropAfter[static_cast<size_t>(it - parens.begin())]
                                              : -1;
  }
};

TAMIParam::ArryVal::~ArryVal() {
  switch (type) {
    case KIND_BOOL:
    case KIND_INT: delete[] static_cast<int*>(data); break;
    case KIND_DOUBLE: delete[] static_cast<double*>(data); break;
    case KIND_TEXT: delete[] static_cast<std::string*>(data); break;
    default: break;
  }
}

TAMIParam::ParmTabl::~ParmTabl() {
  for (ArryVal* column : mColumns) delete column;
}

TAMIParam::TAMIParam() : mParmRoot(nullptr) { initialize(); }

TAMIParam::~TAMIParam() {
  if (mParmRoot) delArry(&mParmRoot);
  mParmMap.clear();
}

// Built once, by whichever thread comes first, and only read after: trees are made and read
// in parallel threads.
void TAMIParam::initialize() {
  static const struct {
    int slot;
    const char* text;
  } tags[] = {
      {RESERVED_PARAMETERS, "RESERVED_PARAMETERS"}, {AMI_VERSION, "AMI_VERSION"},
      {INIT_RETURNS_IMPULSE, "INIT_RETURNS_IMPULSE"}, {GETWAVE_EXISTS, "GETWAVE_EXISTS"},
      {USE_INIT_OUTPUT, "USE_INIT_OUTPUT"}, {MAX_INIT_AGGRESSORS, "MAX_INIT_AGGRESSORS"},
      {IGNORE_BITS, "IGNORE_BITS"}, {RESOLVE_EXISTS, "RESOLVE_EXISTS"}, {MODEL_NAME, "MODEL_NAME"},
      {MODEL_SPECIFIC, "MODEL_SPECIFIC"}, {LABELS, "LABELS"},
      {USAGE, "USAGE"}, {TYPE, "TYPE"}, {FORMAT, "FORMAT"}, {DEFAULT, "DEFAULT"},
      {DESCRIPTION, "DESCRIPTION"},
      {IN, "IN"}, {OUT, "OUT"}, {INFO, "INFO"}, {INOUT, "INOUT"}, {DEP, "DEP"},
      {FLOAT, "FLOAT"}, {INTEGER, "INTEGER"}, {STRING, "STRING"}, {BOOLEAN, "BOOLEAN"},
      {TAP, "TAP"}, {UI, "UI"},
      {VALUE, "VALUE"}, {RANGE, "RANGE"}, {LIST, "LIST"}, {CORNER, "CORNER"},
      {INCREMENT, "INCREMENT"}, {STEPS, "STEPS"}, {TABLE, "TABLE"}, {GAUSSIAN, "GAUSSIAN"},
      {DUAL_DIRAC, "DUAL-DIRAC"}, {DJRJ, "DJRJ"},
      {SUPPORTING_FILES, "SUPPORTING_FILES"}, {DLL_PATH, "DLL_PATH"}, {DLL_ID, "DLL_ID"},
      {TX_JITTER, "TX_JITTER"}, {TX_DCD, "TX_DCD"}, {TX_RJ, "TX_RJ"}, {TX_DJ, "TX_DJ"},
      {TX_SJ, "TX_SJ"}, {TX_SJ_FREQUENCY, "TX_SJ_FREQUENCY"}, {RX_CLOCK_PDF, "RX_CLOCK_PDF"},
      {RX_RECEIVER_SENSITIVITY, "RX_RECEIVER_SENSITIVITY"},
      {RX_CLOCK_RECOVERY_MEAN, "RX_CLOCK_RECOVERY_MEAN"},
      {RX_CLOCK_RECOVERY_RJ, "RX_CLOCK_RECOVERY_RJ"}, {RX_CLOCK_RECOVERY_DJ, "RX_CLOCK_RECOVERY_DJ"},
      {RX_CLOCK_RECOVERY_SJ, "RX_CLOCK_RECOVERY_SJ"},
      {RX_CLOCK_RECOVERY_DCD, "RX_CLOCK_RECOVERY_DCD"}, {RX_RJ, "RX_RJ"}, {RX_DJ, "RX_DJ"},
      {RX_SJ, "RX_SJ"}, {RX_DCD, "RX_DCD"}, {RX_NOISE, "RX_NOISE"},
      {MODULATION, "MODULATION"}, {PAM4_MAPPING, "PAM4_MAPPING"},
      {PAM4_UPPERTHRESHOLD, "PAM4_UPPERTHRESHOLD"}, {PAM4_CENTERTHRESHOLD, "PAM4_CENTERTHRESHOLD"},
      {PAM4_LOWERTHRESHOLD, "PAM4_LOWERTHRESHOLD"}, {PAM4_UPPEREYEOFFSET, "PAM4_UPPEREYEOFFSET"},
      {PAM4_CENTEREYEOFFSET, "PAM4_CENTEREYEOFFSET"}, {PAM4_LOWEREYEOFFSET, "PAM4_LOWEREYEOFFSET"},
      {REPEATER_TYPE, "REPEATER_TYPE"},
  };
  static std::once_flag built;
  std::call_once(built, [] {
    sParmTag.assign(NUM_PARM_TAGS, std::string());
    for (const auto& tag : tags) sParmTag[tag.slot] = tag.text;
  });
}

// The table stays: emptying it under a model that another thread is still building would
// pull its words away mid-parse.
void TAMIParam::reset() {}

size_t TAMIParam::numParmTags() {
  initialize();
  return sParmTag.size();
}

std::string TAMIParam::getParmTag(AMI_PARM tag) {
  initialize();
  if (tag < 0 || static_cast<size_t>(tag) >= sParmTag.size()) return std::string();
  return sParmTag[tag];
}

bool TAMIParam::compareItem(const ParmNode* a, const ParmNode* b) { return a->order < b->order; }

bool TAMIParam::conclude() { return true; }

void TAMIParam::Items::reset() {
  void* held = mPtr;
  const int kind = mKind;
  mPtr = nullptr;
  mKind = -1;
  switch (kind) {
    case KIND_BRANCH: {
      NodeList* list = static_cast<NodeList*>(held);
      for (ParmNode* child : *list) delete child;
      delete list;
      break;
    }
    case KIND_BOOL_LIST:
    case KIND_DOUBLE_LIST:
    case KIND_INT_LIST:
    case KIND_TEXT_LIST: delete static_cast<ArryVal*>(held); break;
    case KIND_TABLE: delete static_cast<ParmTabl*>(held); break;
    default: break;
  }
}

void TAMIParam::Items::setChildren(NodeList* children) {
  reset();
  mPtr = children;
  mKind = children ? KIND_BRANCH : -1;
}

void TAMIParam::Items::setList(ArryVal* list, int listKind) {
  reset();
  if (!list) return;
  if (listKind < KIND_BOOL_LIST || listKind > KIND_TEXT_LIST) {
    delete list;
    return;
  }
  mPtr = list;
  mKind = listKind;
}

void TAMIParam::Items::setTable(ParmTabl* table) {
  reset();
  mPtr = table;
  mKind = table ? KIND_TABLE : -1;
}

void TAMIParam::delArry(ParmNode** node) {
  if (!node || !*node) return;
  delete *node;  // the node frees its subtree, value list or table
  *node = nullptr;
}

void TAMIParam::enterName(const std::string& name, ParmNode* node) {
  mParmMap.emplace(upperCase(name), node);  // the first node of a name keeps it
}

bool TAMIParam::parseData(const char* text) { return parse(text, false); }

bool TAMIParam::parseWhole(const char* text) { return parse(text, true); }

bool TAMIParam::parse(const char* text, bool wholeOnly) {
  if (mParmRoot) delArry(&mParmRoot);
  mParmMap.clear();
  mFindings.clear();
  std::string source(text ? text + markLength(text) : "");
  if (source.size() > Scan::MAX_TEXT) {
    mFindings.push_back({true, "it is 4 GiB long or longer"});
    return false;
  }
  checkText(source);
  bool refused = false;
  for (const Finding& f : mFindings) refused = refused || f.refuse;
  if (refused && wholeOnly) return false;
  const Scan scan(std::move(source));
  // The root's name follows its '(' also when white space leads the text.
  size_t begin = scan.text.find_first_not_of(BLANKS);
  if (begin == NPOS) begin = 0;
  int counter = 0;
  try {
    mParmRoot = scanBranch(scan, begin, scan.text.size(), counter, 0);
  } catch (const ParseFailure&) {
    mParmMap.clear();
    return false;
  }
  if (!mParmRoot) return false;
  // Repeats read from a text that is no whole tree would only be artefacts of its scan.
  if (!refused) checkRepeats();
  return conclude();
}

int TAMIParam::maxDepth() { return MAX_DEPTH; }

namespace {

// The white space of parameter strings: blank, tab, carriage return, line feed.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A piece of the text fit for a message line: at most 32 characters, cut before the next
// parenthesis when stopAtParen is set, white space shown as blanks.
std::string excerpt(const std::string& text, size_t from, bool stopAtParen = false) {
  std::string piece;
  for (size_t i = from; i < text.size() && piece.size() < 32; ++i) {
    const char c = text[i];
    if (stopAtParen && (c == '(' || c == ')') && i > from) break;
    piece += isBlank(c) ? ' ' : c;
  }
  return trimmed(piece);
}

// The last characters of the text up to and including index last.
std::string ending(const std::string& text, size_t last) {
  const size_t from = last >= 31 ? last - 31 : 0;
  std::string piece = excerpt(text, from);
  return (from > 0 ? "..." : "") + piece;
}

std::string at(size_t index) { return "character " + std::to_string(index + 1); }

// The name after the '(' at open (and any white space after it), up to the next white space,
// parenthesis or quote.
std::string nameAfter(const std::string& text, size_t open) {
  const size_t start = text.find_first_not_of(BLANKS, open + 1);
  if (start == NPOS) return std::string();
  const size_t end = text.find_first_of(" \t\r\n()\"", start);
  return text.substr(start, end == NPOS ? NPOS : end - start);
}

std::string nameAt(const std::string& text, size_t open) {
  const std::string name = nameAfter(text, open);
  return name.empty() ? std::string("(no name)") : name;
}

}  // namespace

size_t TAMIParam::markLength(const char* text) {
  return text && std::strncmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}

std::string TAMIParam::rootName(const char* text) {
  const std::string t(text ? text + markLength(text) : "");
  const size_t open = t.find_first_not_of(BLANKS);
  if (open == NPOS || t[open] != '(') return std::string();
  return nameAfter(t, open);
}

// The text's structure, followed as a reader of the tree would: every '(' closed by its ')'
// outside quotes, one root, nothing but white space around it.
void TAMIParam::checkText(const std::string& t) {
  const size_t n = t.size();
  size_t begin = 0;
  while (begin < n && isBlank(t[begin])) ++begin;
  if (begin == n) return;  // nothing at all: an empty tree
  if (t[begin] != '(') {
    mFindings.push_back({true, "it does not begin with '(' but with \"" + excerpt(t, begin, true) +
                                   "\""});
    return;
  }
  struct Frame {
    size_t open;
    bool naming;  // still in the name that follows the '('
    bool named;   // a character of the name seen
    bool child;
    size_t text;  // the first character that is neither name nor item, or NPOS
  };
  std::vector<Frame> stack;
  size_t quote = NPOS;
  size_t deepest = 0;
  size_t rootEnd = NPOS;
  for (size_t i = begin; i < n; ++i) {
    const char c = t[i];
    if (rootEnd != NPOS) {
      if (isBlank(c)) continue;
      if (c == ')')
        mFindings.push_back({true, "the ')' at " + at(i) + " closes nothing (the root closes at " +
                                       at(rootEnd) + ")"});
      else
        mFindings.push_back({true, "the root closes at " + at(rootEnd) +
                                       ", but the text goes on with \"" + excerpt(t, i) + "\""});
      break;
    }
    if (quote != NPOS) {
      if (c == '"') quote = NPOS;
      continue;
    }
    Frame* top = stack.empty() ? nullptr : &stack.back();
    if (c == '(') {
      if (top) {
        top->child = true;
        top->naming = false;
      }
      stack.push_back({i, true, false, false, NPOS});
      deepest = std::max(deepest, stack.size());
    } else if (c == ')') {
      const Frame f = stack.back();
      stack.pop_back();
      if (f.child && f.text != NPOS)
        mFindings.push_back({false, "The text \"" + excerpt(t, f.text, true) + "\" at " +
                                        at(f.text) + " in " + nameAt(t, f.open) +
                                        " is no parameter and is ignored"});
      if (stack.empty()) rootEnd = i;
    } else if (top->naming && !isBlank(c) && c != '"') {
      top->named = true;
    } else if (isBlank(c)) {
      // The model's name is read after white space that follows the root's '('.
      if (top->named || stack.size() > 1) top->naming = false;
    } else {
      top->naming = false;
      if (top->text == NPOS) top->text = i;
      if (c == '"') quote = i;
    }
  }
  // The root and MAX_DEPTH levels below it.
  if (deepest > static_cast<size_t>(MAX_DEPTH) + 1)
    mFindings.push_back({true, "it nests " + std::to_string(deepest) +
                                   " parentheses deep; a string may nest at most " +
                                   std::to_string(MAX_DEPTH + 1)});
  if (quote != NPOS) {
    mFindings.push_back({true, "the quote at " + at(quote) + " is not closed"});
  } else if (!stack.empty()) {
    size_t last = n;
    while (last > 0 && isBlank(t[last - 1])) --last;
    std::string open;
    const size_t shown = std::min<size_t>(stack.size(), 3);
    for (size_t k = 0; k < shown; ++k) {
      const Frame& f = stack[stack.size() - 1 - k];
      open += (k ? ", " : "") + nameAt(t, f.open) + " (opened at " + at(f.open) + ")";
    }
    if (stack.size() > shown) open += ", ...";
    mFindings.push_back({true, "it ends at " + at(last - 1) + ", after \"" + ending(t, last - 1) +
                                   "\", with " + std::to_string(stack.size()) +
                                   " ')' missing: " + open + " not closed"});
  }
}

// Keys given more than once: the first in document order is the one read. The entries that
// declare a parameter (Usage, Type, Default, Range, Table rows, ...) repeat by nature.
void TAMIParam::checkRepeats() {
  static const std::set<std::string> entries = [] {
    std::set<std::string> all = {"LIST_TIP", getParmTag(LABELS)};
    for (int tag = USAGE; tag <= DJRJ; ++tag) all.insert(getParmTag(static_cast<AMI_PARM>(tag)));
    all.erase(std::string());
    return all;
  }();
  std::map<std::string, int> seen;
  std::vector<std::string> repeated;
  std::vector<const ParmNode*> pending(1, mParmRoot);
  while (!pending.empty()) {
    const ParmNode* node = pending.back();
    pending.pop_back();
    const std::string name = upperCase(node->name);
    if (entries.count(name)) continue;
    if (!name.empty() && node != mParmRoot && ++seen[name] == 2) repeated.push_back(name);
    if (const NodeList* children = node->children())
      pending.insert(pending.end(), children->rbegin(), children->rend());
  }
  for (const std::string& name : repeated) {
    const ParmNode* first = mParmMap.count(name) ? mParmMap[name] : nullptr;
    std::string shown = first ? first->name : name;
    // A key written without a value, "(KEY)", is a leaf of the name "(KEY".
    const bool bare = first && !first->children() && shown.size() > 1 && shown[0] == '(';
    std::string holder, value;
    bool valued = false;
    if (first && !bare) {
      valued = first->children() ? declaredValue(*first, holder, value) : true;
      if (!first->children()) value = first->value.strVal;
    }
    std::string used = bare ? "none has a value" : "the first one is read";
    if (bare) shown.erase(0, 1);
    if (valued) {
      value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
      used = "the first value \"" + excerpt(value, 0) + "\" is used";
    }
    mFindings.push_back({false, "Parameter " + shown + " is given " +
                                    std::to_string(seen[name]) + " times; " + used});
  }
}

TAMIParam::ParmNode* TAMIParam::parseArry(const char* text, int& counter) {
  try {
    Scan scan(text ? text : "");
    return scanBranch(scan, 0, scan.text.size(), counter, 0);
  } catch (const ParseFailure&) {
    return nullptr;
  }
}

TAMIParam::ParmNode* TAMIParam::parseItem(const char* text, int& counter) {
  try {
    Scan scan(text ? text : "");
    return scanItem(scan, 0, scan.text.size(), counter);
  } catch (const ParseFailure&) {
    return nullptr;
  }
}

// One branch, text[begin, end): its name, then its leaves and nested branches in text order.
TAMIParam::ParmNode* TAMIParam::scanBranch(const Scan& scan, size_t begin, size_t end,
                                           int& counter, int depth) {
  if (depth > MAX_DEPTH) throw ParseFailure();
  const std::string& t = scan.text;
  ParmNode* node = new ParmNode();
  node->kind = KIND_BRANCH;
  node->order = counter++;
  NodeList* children = new NodeList();
  node->items.setChildren(children);

  try {
    size_t first = scan.find('(', begin, end);
    size_t pos = first == NPOS ? begin : first + 1;
    // NPOS is larger than every index, as a missing ')' must be.
    const size_t last = scan.lastClose(begin, end);
    bool named = false;

    while (pos < last) {
      size_t open = scan.find('(', pos, end);
      if (open == NPOS) break;

      // The item ends at the first parenthesis that is not inside a quote.
      size_t skip = 0, next = NPOS, close = NPOS, stop = NPOS;
      for (;;) {
        next = scan.find('(', open + 1 + skip, end);
        close = scan.find(')', pos + skip, end);
        stop = next != NPOS ? std::min(next + 1, close) : std::min(close, end);
        if (open < stop && scan.quotesIn(open, stop) % 2 == 1) {
          if (next == NPOS && close == NPOS) throw ParseFailure();  // a quote never closed
          skip = std::max(skip, stop - open - 1) + 1;
          // Skips that find the same two parentheses again change nothing: jump past them.
          size_t change = NPOS;
          if (close != NPOS) change = close - pos + 1;
          if (next != NPOS) change = std::min(change, next - open);
          if (change != NPOS && skip < change) skip = change;
          continue;
        }
        break;
      }

      if (!named) {
        named = true;
        size_t nameEnd = std::min(scan.findBlank(begin + 1, end), scan.find('(', begin + 1, end));
        if (nameEnd == NPOS) nameEnd = end;
        node->name = begin + 1 < nameEnd ? t.substr(begin + 1, nameEnd - begin - 1) : std::string();
        enterName(node->name, node);
      }

      size_t limit = next != NPOS ? next + 1 : end;
      if (close != NPOS && close < limit) {
        // A leaf; a stray ')' before the item gives it the rest of the text.
        size_t itemEnd = close < open ? end : close;
        adopt(*children, scanItem(scan, open, itemEnd, counter));
        pos = close;
      } else if (last == NPOS || last > limit) {
        if (next == NPOS) throw ParseFailure();
        // A nested branch: it ends where the parentheses after its second '(' close two more
        // than they open, quotes not considered.
        int64_t j = -1;
        if (next + 1 < t.size()) {
          int64_t j1 = scan.dropAfterParen(next);
          if (j1 >= 0 && static_cast<size_t>(j1) + 1 < t.size()) j = scan.dropAfterParen(j1);
        }
        if (j >= 0 && static_cast<size_t>(j) < last) {
          adopt(*children,
                scanBranch(scan, open, static_cast<size_t>(j) + 1, counter, depth + 1));
          pos = static_cast<size_t>(j);
        }
      }
      pos = pos + 1;
    }
  } catch (...) {
    delArry(&node);
    throw;
  }
  return node;
}

TAMIParam::ParmNode* TAMIParam::scanItem(const Scan& scan, size_t begin, size_t end, int& counter) {
  const std::string& t = scan.text;
  ParmNode* node = new ParmNode();
  node->kind = KIND_TEXT;
  node->order = counter++;
  size_t blank = scan.findBlank(begin, end);
  if (blank == NPOS) {
    node->name = trimmed(t.substr(begin, end - begin));
    node->value.strVal = node->name;
  } else {
    node->name = blank > begin + 1 ? t.substr(begin + 1, blank - begin - 1) : std::string();
    node->value.strVal = trimmed(t.substr(blank, end - blank));
  }
  enterName(node->name, node);
  return node;
}

TAMIParam::ParmNode* TAMIParam::getParam(const char* name, const ParmNode* node) const {
  std::string key = upperCase(name ? name : "");
  if (!node) {
    auto it = mParmMap.find(key);
    return it == mParmMap.end() ? nullptr : it->second;
  }
  if (node->kind == KIND_BRANCH) {
    NodeList* list = node->children();
    if (!list) return nullptr;
    for (ParmNode* child : *list)
      if (upperCase(child->name) == key) return child;
    return nullptr;
  }
  return const_cast<ParmNode*>(node);
}

TAMIParam::ParmNode* TAMIParam::getParam(AMI_PARM tag) const {
  auto it = mParmMap.find(getParmTag(tag));
  return it == mParmMap.end() ? nullptr : it->second;
}

TAMIParam::ParmNode* TAMIParam::getParam(AMI_PARM tag, const ParmNode* node) const {
  return getParam(getParmTag(tag).c_str(), node);
}

TAMIParam::ParmNode* TAMIParam::getValue(const char* name, const AMI_PARM& type) const {
  ParmNode* node = getParam(name, nullptr);
  if (!node) return nullptr;
  if (!getDftValu(*node, type, *node)) return nullptr;
  // Every double quote goes: an empty quoted text is an empty value.
  if (type == STRING) {
    std::string& value = node->value.strVal;
    value.erase(std::remove(value.begin(), value.end(), '"'), value.end());
  }
  return node;
}

TAMIParam::ParmNode* TAMIParam::getValue(AMI_PARM tag, const AMI_PARM& type) const {
  return getValue(getParmTag(tag).c_str(), type);
}

namespace {

// The first value of a list as IBIS writes one: a quoted text whole, else up to white space.
std::string firstValue(const std::string& list) {
  const size_t start = list.find_first_not_of(BLANKS);
  if (start == NPOS) return std::string();
  if (list[start] == '"') {
    const size_t close = list.find('"', start + 1);
    return list.substr(start, close == NPOS ? NPOS : close - start + 1);
  }
  const size_t stop = list.find_first_of(BLANKS, start);
  return list.substr(start, stop == NPOS ? NPOS : stop - start);
}

}  // namespace

bool TAMIParam::declaredValue(const ParmNode& branch, std::string& name, std::string& text) {
  const NodeList* list = branch.children();
  if (!list) return false;
  const std::string target = getParmTag(DEFAULT);
  for (const ParmNode* child : *list) {
    if (upperCase(child->name) == target) {
      name = child->name;
      text = child->value.strVal;
      return true;
    }
  }
  // Without a Default, the value IBIS gives the parameter: a Value entry's, or the typical
  // value (the first) of a Range, List, Corner, Increment or Steps entry, each also as the
  // word after Format.
  for (const ParmNode* child : *list) {
    if (child->children()) continue;
    std::string word = upperCase(child->name);
    std::string rest = child->value.strVal;
    if (word == getParmTag(FORMAT)) {
      const std::string first = firstValue(rest);
      word = upperCase(first);
      rest = trimmed(rest.substr(std::min(rest.size(), rest.find(first) + first.size())));
    }
    std::string value;
    if (word == getParmTag(VALUE))
      value = rest;
    else if (word == getParmTag(RANGE) || word == getParmTag(LIST) || word == getParmTag(CORNER) ||
             word == getParmTag(INCREMENT) || word == getParmTag(STEPS))
      value = firstValue(rest);
    else
      continue;
    if (value.empty()) continue;
    name = child->name;
    text = value;
    return true;
  }
  return false;
}

TAMIParam::ParmNode* TAMIParam::getDftValu(const ParmNode& source, const AMI_PARM& type,
                                           ParmNode& output) const {
  // Taken before the output, which may be the source itself, is written.
  std::string name, text;
  if (source.kind == KIND_BRANCH) {
    if (!declaredValue(source, name, text)) return nullptr;
  } else {
    name = source.name;  // a leaf always finds itself
    text = source.value.strVal;
  }
  output.name = name;
  output.order = -1;
  switch (type) {
    case STRING:
      output.value.strVal = text;
      output.kind = KIND_TEXT;
      break;
    case BOOLEAN:
      output.value.intVal = (!text.empty() && text[0] == 'T') ? 1 : 0;
      output.kind = KIND_BOOL;
      break;
    case INTEGER: {
      std::istringstream in(text);
      in.imbue(std::locale::classic());
      int value = 0;
      if (!(in >> value)) throw text;
      output.value.intVal = value;
      output.kind = KIND_INT;
      break;
    }
    case FLOAT:
    case TAP:
    case UI: {
      std::istringstream in(text);
      in.imbue(std::locale::classic());
      double value = 0.0;
      if (!(in >> value)) throw text;
      output.value.dblVal = value;
      output.kind = KIND_DOUBLE;
      break;
    }
    default:
      return nullptr;  // not a value type
  }
  return &output;
}

const char* TAMIParam::getName(const ParmNode* node) const {
  if (node) return node->name.c_str();
  return mParmRoot ? mParmRoot->name.c_str() : nullptr;
}

}  // namespace KRV
