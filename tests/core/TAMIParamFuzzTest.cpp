// Seeded random mutation of parameter strings: the parser must end, raise nothing but the
// documented number errors, and build the same tree as a plain, unoptimised reading of the
// scanning rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "TAMIParam.h"

using namespace KRV;

namespace {

const size_t NPOS = std::string::npos;

// One node of the reference tree. A leaf has a name and a value, and a branch has kids and an
// empty value. order is the number taken from the shared counter in reading order, with the root
// at 0.
struct RefNode {
  std::string name, value;
  bool branch = false;
  int order = 0;
  std::vector<std::unique_ptr<RefNode>> kids;
};

// The scanning rules written out directly on substrings, without the precomputed tables and
// skip jumps of the library's scanner.
class RefParser {
public:
  // Maps each upper-cased name to the first node given that name. emplace keeps the earlier entry,
  // so a later duplicate at any depth is ignored, which makes the lookups checked against the
  // library first-wins.
  std::map<std::string, const RefNode*> names;
  // Set when the text has no valid reading: a quote that never closes, no closing parenthesis, or
  // nesting past depth 256. The caller then expects parseData to return false.
  bool failed = false;

  // Reads t, which starts at its own opening parenthesis or at the root's first non-blank
  // character, and returns it with its children. counter is shared through the recursion, so
  // branches and items are numbered in reading order. On failure a partial node is still returned,
  // but the caller does not compare it.
  std::unique_ptr<RefNode> branch(const std::string& t, int& counter, int depth) {
    std::unique_ptr<RefNode> node(new RefNode());
    node->branch = true;
    node->order = counter++;
    if (depth > 256) {
      failed = true;
      return node;
    }
    const size_t len = t.size();
    size_t first = t.find('(');
    // With no '(' at all, the search starts at 0 and the loop below stops at once, so the branch
    // stays nameless and childless, as for "just text".
    size_t pos = first == NPOS ? 0 : first + 1;
    // last is the outermost closing parenthesis. When there is none it is npos, and the loop then
    // ends only when no further '(' is found.
    size_t last = t.rfind(')');
    bool named = false;
    while (!failed && pos < last) {
      size_t open = t.find('(', pos);
      if (open == NPOS) break;
      size_t skip = 0, next, close, end;
      // Pushes the search past quoted text. If the span from open to the first delimiter holds an
      // odd number of quotes, that delimiter lies inside a quoted value, so skip grows by at least
      // one and both searches restart further on. In "(m (K \"x (y) z\"))" the ')' after y gives
      // an odd span; only the ')' after the closing quote gives two quotes.
      for (;;) {
        next = t.find('(', open + 1 + skip);
        close = t.find(')', pos + skip);
        end = next != NPOS ? std::min(next + 1, close) : std::min(close, len);
        if (open < end) {
          std::string part = t.substr(open, end - open);
          size_t q = std::count(part.begin(), part.end(), '"');
          if (q > 0 && q % 2 == 1) {
            // With no delimiter left, the quote can never close and the whole text fails, as "(m
            // (K \"abc))" does.
            if (next == NPOS && close == NPOS) {
              failed = true;
              return node;
            }
            skip = std::max(skip, end - open - 1) + 1;
            continue;
          }
        }
        break;
      }
      // The branch takes its name only when it holds at least one '(' item. The name runs from
      // index 1, just after t's first character, up to the first blank or '(', so "(m\n(K 1))"
      // gives "m".
      if (!named) {
        named = true;
        size_t e = t.find_first_of(" \t\r\n(", 1);
        node->name = len > 1 ? t.substr(1, e == NPOS ? NPOS : e - 1) : "";
        enter(node->name, node.get());
      }
      // A leaf closes before the next '(', that is close <= next; otherwise the '(' at next opens
      // a nested branch.
      size_t limit = next != NPOS ? next + 1 : len;
      if (close != NPOS && close < limit) {
        // close < open when a stray ')' lies between pos and open, and the item then runs to the
        // end of t. In "(m (a 1)) (b 2))" the ')' at index 8 is stray, so b is read once as "(b
        // 2))", with value "2))", and again as "(b 2" once pos passes 8.
        std::string text = close < open ? t.substr(open) : t.substr(open, close - open);
        node->kids.push_back(item(text, counter));
        pos = close;
      } else if (last == NPOS || last > limit) {
        // With no further '(' and no usable ')', the text never closes; "(m (A 1" fails here.
        if (next == NPOS) {
          failed = true;
          return node;
        }
        // Counts the '(' at open and the one at next. The scan stops before last, which is kept
        // for the enclosing branch, so "(m (b (c 1) (d 2))" drops b and reads c and d as items of
        // the root.
        int depthCount = 2;
        size_t j = next + 1;
        bool found = false;
        for (; last != NPOS && j < last; ++j) {
          if (t[j] == '(') ++depthCount;
          else if (t[j] == ')') --depthCount;
          if (depthCount == 0) {
            found = true;
            break;
          }
        }
        if (found) {
          node->kids.push_back(branch(t.substr(open, j - open + 1), counter, depth + 1));
          if (failed) return node;
          pos = j;
        }
      }
      // Moves past the ')' just consumed, or one character on when nothing was read.
      pos = pos + 1;
    }
    return node;
  }

  // Reads a t made of '(', name, blanks and value, without its closing parenthesis. With no blank,
  // the trimmed text, parenthesis included, is both name and value, so "(flag" gets name and value
  // "(flag". A blank right after '(' gives an empty name, so "( K 5" has name "" and value "K 5".
  std::unique_ptr<RefNode> item(const std::string& t, int& counter) {
    std::unique_ptr<RefNode> node(new RefNode());
    node->order = counter++;
    size_t p = t.find_first_of(" \t\r\n");
    if (p == NPOS) {
      node->name = trim(t);
      node->value = node->name;
    } else {
      node->name = p > 1 ? t.substr(1, p - 1) : "";
      node->value = trim(t.substr(p));
    }
    enter(node->name, node.get());
    return node;
  }

private:
  // Returns "" for all-blank input; otherwise strips the four blank characters from both ends.
  static std::string trim(const std::string& s) {
    const char* ws = " \t\r\n";
    size_t b = s.find_first_not_of(ws);
    if (b == NPOS) return "";
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
  }
  // Names match without case, so the key is upper-cased. The cast to unsigned char keeps toupper
  // defined for bytes above 127.
  void enter(const std::string& name, const RefNode* node) {
    std::string up(name);
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    names.emplace(up, node);
  }
};

// Walks both trees together with fatal assertions. The first mismatch returns only from the
// current call, so callers check HasFatalFailure.
void compare(const RefNode& ref, const TAMIParam::ParmNode& node) {
  ASSERT_EQ(node.name, ref.name);
  ASSERT_EQ(node.order, ref.order);
  ASSERT_EQ(node.kind == TAMIParam::KIND_BRANCH, ref.branch);
  if (!ref.branch) {
    ASSERT_EQ(node.value.strVal, ref.value);
    return;
  }
  const TAMIParam::NodeList& kids = *node.children();
  ASSERT_EQ(kids.size(), ref.kids.size());
  for (size_t i = 0; i < kids.size(); ++i) compare(*ref.kids[i], *kids[i]);
}

void checkOne(const std::string& text, std::mt19937& rng) {
  SCOPED_TRACE(text);
  RefParser ref;
  int counter = 0;
  // The root begins after the white space that leads the text.
  const size_t lead = text.find_first_not_of(" \t\r\n");
  // The reference reads the text from its first non-blank character; an all-blank text is passed
  // whole.
  std::unique_ptr<RefNode> root = ref.branch(lead == NPOS ? text : text.substr(lead), counter, 0);

  TAMIParam tree;
  const bool ok = tree.parseData(text.c_str());
  // The library must fail exactly when the reference does, and it must then keep no root.
  ASSERT_EQ(ok, !ref.failed);
  if (!ok) {
    EXPECT_EQ(tree.getRoot(), nullptr);
    return;
  }
  ASSERT_NE(tree.getRoot(), nullptr);
  compare(*root, *tree.getRoot());
  // Every name the reference registered, empty names and items read twice included, must resolve
  // to the same first node, matched by order.
  for (const auto& entry : ref.names) {
    const TAMIParam::ParmNode* node = tree.getParam(entry.first.c_str());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->order, entry.second->order);
  }
  // Lookups of every name under every value type: only number texts may raise.
  const TAMIParam::AMI_PARM types[] = {TAMIParam::STRING, TAMIParam::BOOLEAN, TAMIParam::INTEGER,
                                       TAMIParam::FLOAT};
  // These lookups run after compare because getValue can rewrite a resolved node, as
  // ResolvingChangesTheNodeNotTheMap shows. Any exception other than a std::string escapes and
  // fails the test.
  for (const auto& entry : ref.names) {
    try {
      tree.getValue(entry.first.c_str(), types[rng() % 4]);
    } catch (const std::string&) {
    }
  }
}

// Applies one to four random edits drawn from a small alphabet in which parentheses are 8 of the
// 22 characters. sizeof alphabet - 1 leaves out the terminating NUL.
std::string mutate(std::string s, std::mt19937& rng) {
  static const char alphabet[] = "(((()))) \"\"\t\r\nabKXm01.";
  const int ops = 1 + static_cast<int>(rng() % 4);
  for (int k = 0; k < ops; ++k) {
    const size_t n = s.size();
    switch (rng() % 5) {
      case 0:  // insert
        s.insert(s.begin() + (n ? rng() % (n + 1) : 0), alphabet[rng() % (sizeof alphabet - 1)]);
        break;
      case 1:  // erase a run
        if (n) {
          size_t at = rng() % n;
          // Erases 1 to min(4, n - at) characters, so the run never passes the end.
          s.erase(at, 1 + rng() % std::min<size_t>(4, n - at));
        }
        break;
      case 2:  // replace
        if (n) s[rng() % n] = alphabet[rng() % (sizeof alphabet - 1)];
        break;
      case 3:  // duplicate a piece
        if (n) {
          size_t at = rng() % n;
          std::string piece = s.substr(at, 1 + rng() % 12);
          // Duplication stops once the text reaches 400 characters, which limits growth over 1500
          // rounds.
          if (s.size() < 400) s.insert(rng() % (s.size() + 1), piece);
        }
        break;
      default:  // swap two characters
        if (n > 1) std::swap(s[rng() % n], s[rng() % n]);
        break;
    }
  }
  return s;
}

}  // namespace

TEST(TAMIParamFuzz, MutatedStringsMatchTheReference) {
  const std::vector<std::string> seeds = {
      "(m (A 1) (b (c 2)) (B 3))",
      "(m (K \"x (y) z\"))",
      "(m (K \"\"))",
      "(m (flag))",
      "(m\n(K 1))",
      "(m\t(K\t1)\r\n  (B\n\"x\ty\")\r\n)",
      "(m (P (Usage In) (Type Float) (Default 0.5)))",
      "(m (a 1)) (b 2))",
      "(m (b (c 1) (d 2))",
      "(myRx (MDL_SUB_MODS \"CTLE DFE\") (CTLE_PARM_MODE MODE_A) (DFE (Default 3)))",
      "(m (K \"a\" \"b (\" (c)) (d \"))\"))",
  };
  // A fixed seed makes a failing text come back on every run, where SCOPED_TRACE shows it.
  std::mt19937 rng(20240611u);
  const int rounds = 1500;
  for (const std::string& seed : seeds) {
    checkOne(seed, rng);
    std::string current = seed;
    for (int i = 0; i < rounds; ++i) {
      // Every 50th round starts again from the seed, so the chain of edits does not drift into
      // noise.
      current = mutate(i % 50 == 0 ? seed : current, rng);
      checkOne(current, rng);
      // A fatal failure inside a helper leaves only that helper; this stops the test at the first
      // failing text.
      if (HasFatalFailure()) return;
    }
  }
}

TEST(TAMIParamFuzz, RandomTextsMatchTheReference) {
  std::mt19937 rng(77u);
  static const char alphabet[] = "(() \"aK1\n\t";
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    // Texts have 0 to 59 characters, so empty texts and texts with no '(' occur too.
    const size_t n = rng() % 60;
    for (size_t k = 0; k < n; ++k) text += alphabet[rng() % (sizeof alphabet - 1)];
    checkOne(text, rng);
    if (HasFatalFailure()) return;
  }
}

// Large inputs built to make a naive scanner quadratic must still end quickly.
TEST(TAMIParamFuzz, LongHostileTextsEnd) {
  std::string manyOpen = "(m ";
  for (int i = 0; i < 200000; ++i) manyOpen += "(";
  manyOpen += ")";
  std::string quotes = "(m ";
  for (int i = 0; i < 20000; ++i) quotes += "(k \"a)(\" ";
  quotes += ")";
  std::string flat = "(m ";
  for (int i = 0; i < 50000; ++i) flat += "(K" + std::to_string(i) + " v) ";
  flat += ")";
  // For these three texts only returning is checked; their results are not compared.
  for (const std::string* text : {&manyOpen, &quotes, &flat}) {
    TAMIParam tree;
    tree.parseData(text->c_str());
  }
  TAMIParam tree;
  ASSERT_TRUE(tree.parseData(flat.c_str()));
  // Lookup ignores case, so "k49999" finds the last of the 50000 items, K49999.
  EXPECT_EQ(tree.getValue("k49999", TAMIParam::STRING)->value.strVal, "v");
}
