// Typed parameter tree of the receiver model: the IBIS-AMI parameter-string parser that fills it
// and the writer that turns it back into a parameter string.
#ifndef IBIS_AMI_TREE_H
#define IBIS_AMI_TREE_H

#include <cstdint>

// Kind of value an entry holds. Integer kinds have fixed widths so that a tree means the same on
// every platform ("long" is 32 bits here, as on Win64).
typedef int32_t ami_value_type;
enum : int32_t {
  AMI_TYPE_DOUBLE = 0,
  AMI_TYPE_LONG = 1,
  AMI_TYPE_INT = 2,
  AMI_TYPE_SHORT = 3,
  AMI_TYPE_CHAR = 4,
  AMI_TYPE_DOUBLE_ARRAY = 5,
  AMI_TYPE_LONG_ARRAY = 6,
  AMI_TYPE_INT_ARRAY = 7,
  AMI_TYPE_SHORT_ARRAY = 8,
  AMI_TYPE_STRING = 9,
  AMI_TYPE_TREE = 10
};

struct ami_tree_node;

// Elements are malloc'ed storage owned by the tree; the parser replaces it on every append.
struct ami_tree_array {
  ami_value_type element_type;  // 5 to 8, the type of the entry that refers to the array
  int32_t count;
  void* elements;
};

union ami_tree_value {
  double d;
  int32_t l;
  int32_t i;
  int16_t s;
  char c;
  ami_tree_array* array;
  char* str;  // malloc'ed or null; the parser releases a string it replaces
  ami_tree_node* node;
};

struct ami_tree_entry {
  const char* name;  // borrowed from the tree's builder
  ami_value_type type;
  ami_tree_value value;
};

struct ami_tree_node {
  const char* name;  // borrowed from the tree's builder
  int32_t count;
  ami_tree_entry* entries;
};

// Overwrites the values of the entries that the text names; returns the number of values
// converted. Problems print warnings on standard output and never stop the parse.
int32_t ami_tree_parse(const char* text, ami_tree_node* root);

// Newly allocated (malloc) texts that the caller releases with free(); null when out of memory.
char* ami_tree_to_string(const ami_tree_node* node);
// Null also for an array without elements.
char* ami_tree_array_to_string(const char* name, const ami_tree_array* array);
char* ami_str_concat(const char* first, const char* second);

// Locale-independent number conversions with the C library's scanf/printf semantics in the "C"
// locale. A scan returns 1 when a number was read from the start of the text, else 0 (and leaves
// the destination unchanged); characters after the number are ignored. Integers are read into a
// 64-bit temporary and saturated to the destination's range.
int ami_scan_double(const char* text, double* value);  // "%lf"
int ami_scan_int32(const char* text, int32_t* value);  // "%li" and "%i"
int ami_scan_int16(const char* text, int16_t* value);  // "%hi"
// "%g" into buf (NUL-terminated, at least 32 bytes); returns the length.
int ami_format_double(char* buf, int size, double value);

#endif
