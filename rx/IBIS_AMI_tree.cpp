/*
 * Fills a caller's typed parameter tree from an IBIS-AMI parameter string and writes such a tree
 * back out as text. The parse walks the text one character at a time, cutting tokens at blanks and
 * parentheses, and feeds tokens and parentheses to a four-state machine (OPEN, NAME, VALUE,
 * CLOSE). That machine keeps a stack of at most 16 tree levels; a name matched at the current
 * level selects the entry whose value is converted in place. The writer concatenates malloc'ed
 * "(name value)" groups and releases every intermediate text. Number scanning and formatting use
 * their own character tables with std::from_chars and std::to_chars, so results never depend on
 * the host's locale.
 */
#include "IBIS_AMI_tree.h"

#include <cassert>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// ---- character classes (own tables: <cctype> answers by the host's locale) ----

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Gives the digit's value, or -1 when it is not a hex digit or not below base; for example '9' in
// base 8 yields 9, which is not below 8, so -1.
int digitValue(char c, int base) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  return v < base ? v : -1;
}

char lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// Only *b is lowered, so word must be written in lower case; running out of the range before word
// ends gives false.
bool startsNoCase(const char* b, const char* e, const char* word) {
  for (; *word; ++word, ++b)
    if (b == e || lower(*b) != *word) return false;
  return true;
}

// ---- numbers ----

// Decides, for a number that std::from_chars found out of range, whether it is too large (true)
// or too small (false): the position of the first non-zero digit plus the written exponent.
bool tooLarge(const char* b, const char* e, bool hex) {
  const int base = hex ? 16 : 10;
  // Traced on "0.001e-400": the two zeros after the point bring magnitude to -2, the '1' keeps it,
  // the exponent is -400, and -402 is not above 0, so the value reads as 0. "123e400" gives 3 +
  // 400 > 0, so infinity.
  long long magnitude = 0;  // in digits
  bool point = false, found = false;
  const char* p = b;
  for (; p != e; ++p) {
    if (*p == '.' && !point) {
      point = true;
      continue;
    }
    if (digitValue(*p, base) < 0) break;
    if (!found) {
      if (*p != '0') {
        found = true;
        if (!point) magnitude = 1;
      } else if (point) {
        --magnitude;
      }
    } else if (!point) {
      ++magnitude;
    }
  }
  if (!found) return false;
  long long exponent = 0;
  if (p != e && lower(*p) == (hex ? 'p' : 'e')) {
    ++p;
    bool neg = false;
    if (p != e && (*p == '+' || *p == '-')) neg = (*p++ == '-');
    for (; p != e && isDigit(*p); ++p)
      if (exponent < 1000000000LL) exponent = exponent * 10 + (*p - '0');
    if (neg) exponent = -exponent;
  }
  // A hex digit stands for four bits and the 'p' exponent counts bits, so the digit count is
  // scaled by 4.
  return magnitude * (hex ? 4 : 1) + exponent > 0;
}

// scanf "%lf" on the bytes [b, e) in the "C" locale.
int scanDouble(const char* b, const char* e, double* value) {
  const char* p = b;
  bool neg = false;
  if (p != e && (*p == '+' || *p == '-')) neg = (*p++ == '-');
  double v = 0;
  // "infinity" also matches here through its "inf" prefix, since characters after a number are
  // ignored.
  if (startsNoCase(p, e, "inf")) {
    v = std::numeric_limits<double>::infinity();
  } else if (startsNoCase(p, e, "nan")) {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    // "0x" counts as a hex prefix only when a hex digit, or a point and a hex digit, follows; in
    // "0xg" it does not, so the decimal path reads the "0" and stops at 'x'.
    bool hex = e - p >= 3 && p[0] == '0' && lower(p[1]) == 'x' &&
               (digitValue(p[2], 16) >= 0 ||
                (p[2] == '.' && e - p >= 4 && digitValue(p[3], 16) >= 0));
    // std::from_chars in hex format takes no "0x" prefix, so the prefix is skipped here.
    if (hex) p += 2;
    if (p == e) return 0;
    // A decimal number may begin only with a digit, or with a point followed by a digit; ".", "e5"
    // and the like read nothing.
    bool start = hex || isDigit(*p) || (*p == '.' && p + 1 != e && isDigit(p[1]));
    if (!start) return 0;
    auto r = std::from_chars(p, e, v, hex ? std::chars_format::hex : std::chars_format::general);
    // On out-of-range input r.ptr still ends the matched number, so tooLarge sees exactly its
    // characters and chooses infinity or 0.
    if (r.ec == std::errc::result_out_of_range)
      v = tooLarge(p, r.ptr, hex) ? std::numeric_limits<double>::infinity() : 0.0;
    else if (r.ec != std::errc())
      return 0;
  }
  *value = neg ? -v : v;
  return 1;
}

// scanf "%i" on [b, e) into a 64-bit temporary, saturated at its range.
int scanWide(const char* b, const char* e, long long* value) {
  const char* p = b;
  bool neg = false;
  if (p != e && (*p == '+' || *p == '-')) neg = (*p++ == '-');
  int base = 10;
  // A leading zero selects octal unless "0x" is followed by a hex digit; "09" reads 0 and stops at
  // '9', and "0x" alone reads 0 and stops at 'x'.
  if (p != e && *p == '0') {
    if (e - p >= 3 && lower(p[1]) == 'x' && digitValue(p[2], 16) >= 0) {
      base = 16;
      p += 2;
    } else {
      base = 8;
    }
  }
  if (p == e || digitValue(*p, base) < 0) return 0;
  // A negative value may reach 2^63 in magnitude, which is one more than the largest positive long
  // long.
  const unsigned long long limit =
      neg ? 1ULL + (unsigned long long)std::numeric_limits<long long>::max()
          : (unsigned long long)std::numeric_limits<long long>::max();
  unsigned long long acc = 0;
  for (int d; p != e && (d = digitValue(*p, base)) >= 0; ++p) {
    // acc * base + d stays within limit exactly when acc is at most (limit - d) / base; past that
    // the value saturates while the remaining digits are still consumed.
    if (acc > (limit - (unsigned long long)d) / (unsigned long long)base)
      acc = limit;
    else
      acc = acc * (unsigned long long)base + (unsigned long long)d;
  }
  if (neg)
    *value = acc == limit ? std::numeric_limits<long long>::min() : -(long long)acc;
  else
    *value = (long long)acc;
  return 1;
}

template <typename T>
int scanNarrow(const char* b, const char* e, T* value) {
  long long wide = 0;
  if (!scanWide(b, e, &wide)) return 0;
  // Clamps to the destination's range; "70000" scanned into an int16_t gives 32767.
  if (wide > std::numeric_limits<T>::max()) wide = std::numeric_limits<T>::max();
  if (wide < std::numeric_limits<T>::min()) wide = std::numeric_limits<T>::min();
  *value = (T)wide;
  return 1;
}

template <typename T>
int formatInt(char* buf, int size, T v) {
  auto r = std::to_chars(buf, buf + size - 1, v);
  *r.ptr = '\0';
  return int(r.ptr - buf);
}

// ---- parser ----

enum ParseState { OPEN, NAME, VALUE, CLOSE };
// Level 0 holds the wrapper around the root, so a text can nest 15 levels below it.
const int kLevels = 16;

bool isSpace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }
bool isText(char c) { return c != '\0' && c != '(' && c != ')' && !isSpace(c); }

// Zero for every type that is not an array, which is how isArray and appendElement tell arrays
// apart; LONG arrays use 32-bit elements.
size_t elementWidth(ami_value_type t) {
  switch (t) {
    case AMI_TYPE_DOUBLE_ARRAY: return sizeof(double);
    case AMI_TYPE_LONG_ARRAY:
    case AMI_TYPE_INT_ARRAY: return sizeof(int32_t);
    case AMI_TYPE_SHORT_ARRAY: return sizeof(int16_t);
    default: return 0;
  }
}

// Appends one element converted from the token. The array grows even when the conversion fails;
// that element is then 0, never an uninitialised value.
int appendElement(ami_tree_array* a, const char* b, const char* e) {
  if (!a) return 0;
  const size_t width = elementWidth(a->element_type);
  // The count has to stay non-negative and leave room for one more element in int32_t.
  if (width == 0 || a->count < 0 || a->count == std::numeric_limits<int32_t>::max()) return 0;
  const size_t n = (size_t)a->count;
  unsigned char* storage = (unsigned char*)std::calloc(n + 1, width);
  if (!storage) return 0;
  if (n > 0) {
    std::memcpy(storage, a->elements, n * width);
    std::free(a->elements);
  }
  a->elements = storage;
  a->count += 1;
  void* last = storage + n * width;
  switch (a->element_type) {
    case AMI_TYPE_DOUBLE_ARRAY: return scanDouble(b, e, (double*)last);
    case AMI_TYPE_LONG_ARRAY:
    case AMI_TYPE_INT_ARRAY: return scanNarrow(b, e, (int32_t*)last);
    default: return scanNarrow(b, e, (int16_t*)last);
  }
}

int convertValue(ami_tree_entry* entry, const char* b, const char* e) {
  switch (entry->type) {
    case AMI_TYPE_DOUBLE: return scanDouble(b, e, &entry->value.d);
    case AMI_TYPE_LONG: return scanNarrow(b, e, &entry->value.l);
    case AMI_TYPE_INT: return scanNarrow(b, e, &entry->value.i);
    case AMI_TYPE_SHORT: return scanNarrow(b, e, &entry->value.s);
    // A token is never empty, so *b is always its first character.
    case AMI_TYPE_CHAR: entry->value.c = *b; return 1;
    case AMI_TYPE_DOUBLE_ARRAY:
    case AMI_TYPE_LONG_ARRAY:
    case AMI_TYPE_INT_ARRAY:
    case AMI_TYPE_SHORT_ARRAY: return appendElement(entry->value.array, b, e);
    case AMI_TYPE_STRING: {
      char* copy = (char*)std::malloc(size_t(e - b) + 1);
      if (!copy) return 0;
      std::memcpy(copy, b, size_t(e - b));
      copy[e - b] = '\0';
      // The tree owns its string values: a repeated name must not leak the earlier copy.
      std::free(entry->value.str);
      entry->value.str = copy;
      return 1;
    }
    default: return 0;
  }
}

bool isArray(ami_value_type t) { return elementWidth(t) != 0; }

// current is null when a name matched no entry at this level; the value tokens that follow are
// then skipped without a warning.
struct Parser {
  ami_tree_node levels[kLevels];
  int depth = 0;
  ParseState state = OPEN;
  int32_t count = 0;
  ami_tree_entry* current = nullptr;

  void convert(const char* b, const char* e) {
    int r = convertValue(current, b, e);
    // count totals the values converted successfully, which ami_tree_parse returns.
    count += r;
    if (r == 0) std::printf("WARNING: Could not convert value for %s.\n", current->name);
  }

  void token(const char* b, const char* e) {
    switch (state) {
      case OPEN:
        std::printf("WARNING: Text encountered in parameter string when '(' or ')' was expected.\n");
        break;
      case NAME: {
        const size_t len = size_t(e - b);
        const ami_tree_node& level = levels[depth];
        current = nullptr;
        for (int32_t k = 0; k < level.count; ++k) {
          const char* name = level.entries[k].name;
          // The token matches any entry name it is a prefix of, and the first such entry wins;
          // "DFE" would select "DFE_Gain" if that entry comes first.
          if (name && std::strlen(name) >= len && std::memcmp(name, b, len) == 0) {
            current = &level.entries[k];
            break;
          }
        }
        state = VALUE;
        break;
      }
      case VALUE:
        if (current) convert(b, e);
        state = CLOSE;
        break;
      case CLOSE:
        // Tokens after the first value before ')' are appended only to arrays; scalars warn and
        // keep the first value.
        if (!current) break;
        if (isArray(current->type)) {
          convert(b, e);
        } else {
          std::printf("WARNING: Extra white space and text encountered in value for %s.\n",
                      current->name);
          std::printf("WARNING: Could not convert value for %s.\n", current->name);
        }
        break;
    }
  }

  void openParen() {
    switch (state) {
      case OPEN: state = NAME; break;
      case NAME:
        std::printf("WARNING: '(' encountered in parameter string when text was expected.\n");
        break;
      case VALUE: {
        // At the deepest level depth stays where it is and that level is overwritten.
        if (depth < kLevels - 1)
          ++depth;
        else
          std::printf("WARNING: Parameter string nested too deeply.\n");
        if (current && current->type == AMI_TYPE_TREE && current->value.node) {
          // The copied node shares its entries with the caller's tree, so conversions write into
          // the caller's entries.
          levels[depth] = *current->value.node;
        } else {
          // An empty level, so every name inside an unknown or non-tree group matches nothing.
          levels[depth] = ami_tree_node{"NotMine", 0, nullptr};
          if (current)
            std::printf("WARNING: '(' encountered in parameter string when value for %s was "
                        "expected.\n",
                        current->name);
        }
        state = NAME;
        break;
      }
      case CLOSE:
        std::printf("WARNING: '(' encountered in parameter string when ')' was expected.\n");
        break;
    }
  }

  void closeParen() {
    switch (state) {
      case OPEN:
        // Traced on "(a (b 1))": '(' opens the name, "a" selects the entry, '(' descends, "b" and
        // "1" convert, the first ')' returns to OPEN, and the second ')' pops back to the parent
        // level.
        if (depth > 0)
          --depth;
        else
          std::printf("WARNING: Too many close parens in parameter string.\n");
        break;
      case NAME:
        std::printf("WARNING: ')' encountered in parameter string when text was expected.\n");
        break;
      case VALUE:
        std::printf(
            "WARNING: ')' encountered in parameter string when '(' or text was expected.\n");
        break;
      case CLOSE: state = OPEN; break;
    }
  }
};

// ---- writer ----

// Appends chunk to *acc, releasing the old text; false (and *acc released) when out of memory.
bool append(char** acc, char* chunk) {
  // append owns chunk either way; a null chunk counts as out of memory.
  if (!chunk) {
    std::free(*acc);
    *acc = nullptr;
    return false;
  }
  char* joined = ami_str_concat(*acc, chunk);
  std::free(*acc);
  std::free(chunk);
  *acc = joined;
  return joined != nullptr;
}

// "(name value)" as one new text.
char* group(const char* name, const char* value) {
  char* head = ami_str_concat("(", name);
  // A failed step passes null through the remaining steps, and each intermediate is freed as soon
  // as it has been used.
  char* withBlank = head ? ami_str_concat(head, " ") : nullptr;
  std::free(head);
  char* withValue = withBlank ? ami_str_concat(withBlank, value) : nullptr;
  std::free(withBlank);
  char* whole = withValue ? ami_str_concat(withValue, ")") : nullptr;
  std::free(withValue);
  return whole;
}

}  // namespace

int ami_scan_double(const char* text, double* value) {
  return text ? scanDouble(text, text + std::strlen(text), value) : 0;
}

int ami_scan_int32(const char* text, int32_t* value) {
  return text ? scanNarrow(text, text + std::strlen(text), value) : 0;
}

int ami_scan_int16(const char* text, int16_t* value) {
  return text ? scanNarrow(text, text + std::strlen(text), value) : 0;
}

int ami_format_double(char* buf, int size, double value) {
  // General format with precision 6, the default of %g; when the text does not fit, buf is left
  // empty and 0 is returned.
  auto r = std::to_chars(buf, buf + size - 1, value, std::chars_format::general, 6);
  if (r.ec != std::errc()) r.ptr = buf;
  *r.ptr = '\0';
  return int(r.ptr - buf);
}

int32_t ami_tree_parse(const char* text, ami_tree_node* root) {
  // An empty text or a null root converts nothing and prints no warnings.
  if (!text || !*text || !root) return 0;
  Parser p;
  ami_tree_entry mother{root->name, AMI_TYPE_TREE, {}};
  mother.value.node = root;
  // The wrapper level holds a single tree entry named after root, so the text's outer "(root_name
  // ...)" group matches it by name and descends into root at depth 1.
  p.levels[0] = ami_tree_node{"MotherEarth", 1, &mother};
  const char* tokenStart = nullptr;
  for (const char* c = text;; ++c) {
    if (isText(*c)) {
      if (!tokenStart) tokenStart = c;
      continue;
    }
    // The break comes before the token call, which is why a trailing token never reaches the
    // parser.
    if (*c == '\0') break;  // a token cut off by the end of the text is dropped
    if (tokenStart) {
      p.token(tokenStart, c);
      tokenStart = nullptr;
    }
    if (*c == '(')
      p.openParen();
    else if (*c == ')')
      p.closeParen();
  }
  return p.count;
}

char* ami_str_concat(const char* first, const char* second) {
  // A null argument counts as an empty string.
  if (!first) first = "";
  if (!second) second = "";
  const size_t a = std::strlen(first), b = std::strlen(second);
  char* s = (char*)std::malloc(a + b + 1);
  if (!s) return nullptr;
  std::memcpy(s, first, a);
  std::memcpy(s + a, second, b + 1);
  return s;
}

char* ami_tree_array_to_string(const char* name, const ami_tree_array* array) {
  if (!array || array->count <= 0 || !array->elements) return nullptr;
  const bool known = elementWidth(array->element_type) != 0;
  assert(known && "IBIS_AMI_tree: array element type out of range");
  if (!known) return nullptr;
  char* acc = ami_str_concat("(", name);
  // Builds "(name " and then the elements separated by single blanks; doubles {1, 0.5} under "w"
  // give "(w 1 0.5)".
  if (!acc || !append(&acc, ami_str_concat(" ", nullptr))) return nullptr;
  for (int32_t k = 0; k < array->count; ++k) {
    char num[40];
    switch (array->element_type) {
      case AMI_TYPE_DOUBLE_ARRAY:
        ami_format_double(num, sizeof num, ((const double*)array->elements)[k]);
        break;
      case AMI_TYPE_SHORT_ARRAY:
        formatInt(num, sizeof num, ((const int16_t*)array->elements)[k]);
        break;
      default: formatInt(num, sizeof num, ((const int32_t*)array->elements)[k]); break;
    }
    if (k > 0 && !append(&acc, ami_str_concat(" ", nullptr))) return nullptr;
    if (!append(&acc, ami_str_concat(num, nullptr))) return nullptr;
  }
  if (!append(&acc, ami_str_concat(")", nullptr))) return nullptr;
  return acc;
}

char* ami_tree_to_string(const ami_tree_node* node) {
  if (!node) return nullptr;
  // Groups follow the node's name with no blanks between them; a node "rx" with DOUBLE g = 1e-5
  // and INT n = 4 gives "(rx(g 1e-05)(n 4))".
  char* acc = ami_str_concat("(", node->name);
  if (!acc) return nullptr;
  for (int32_t k = 0; k < node->count; ++k) {
    const ami_tree_entry& en = node->entries[k];
    char num[40];
    char* chunk = nullptr;
    switch (en.type) {
      case AMI_TYPE_DOUBLE:
        ami_format_double(num, sizeof num, en.value.d);
        chunk = group(en.name, num);
        break;
      case AMI_TYPE_LONG:
        formatInt(num, sizeof num, en.value.l);
        chunk = group(en.name, num);
        break;
      case AMI_TYPE_INT:
        formatInt(num, sizeof num, en.value.i);
        chunk = group(en.name, num);
        break;
      case AMI_TYPE_SHORT:
        formatInt(num, sizeof num, en.value.s);
        chunk = group(en.name, num);
        break;
      case AMI_TYPE_CHAR:
        num[0] = en.value.c;
        num[1] = '\0';
        chunk = group(en.name, num);
        break;
      case AMI_TYPE_DOUBLE_ARRAY:
      case AMI_TYPE_LONG_ARRAY:
      case AMI_TYPE_INT_ARRAY:
      case AMI_TYPE_SHORT_ARRAY:
        // Empty arrays are skipped, because ami_tree_array_to_string returns null for them and
        // append would take that null as out of memory.
        if (!en.value.array || en.value.array->count <= 0) continue;  // empty: nothing
        chunk = ami_tree_array_to_string(en.name, en.value.array);
        break;
      case AMI_TYPE_STRING: chunk = group(en.name, en.value.str); break;
      case AMI_TYPE_TREE:
        if (!en.value.node) continue;
        // Subtrees are written by recursion, one nested group per tree entry; entries of unknown
        // types are skipped.
        chunk = ami_tree_to_string(en.value.node);
        break;
      default: continue;
    }
    // On failure append has already released acc, so returning null leaves nothing allocated.
    if (!append(&acc, chunk)) return nullptr;
  }
  if (!append(&acc, ami_str_concat(")", nullptr))) return nullptr;
  return acc;
}
