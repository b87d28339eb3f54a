// Removing the proxy's own keys from the parameter text before it reaches the wrapped library.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ProxyTestUtil.h"
#include "TAMIParam.h"
#include "TAMIProxy.h"

using namespace KRV;
using KRV::test::LogCapture;

namespace {

std::vector<std::string> proxyNames(const std::vector<std::string>& extra = {}) {
  std::vector<std::string> names(extra);
  names.push_back(TAMIInterface::PROXY_TYPE);
  for (const TKeyTable::Key& key : TAMIProxy::keyTable()) names.push_back(key.name);
  return names;
}

struct StripCase {
  const char* what;
  const char* text;
  const char* expected;
  std::vector<std::string> extra;  // further names, as KRVPROXY_REM_PARAM gives them
};

const StripCase STRIP_CASES[] = {
    {"a plain group", "(m (KRVPROXY_LOAD_LIBS a.so) (B 2))", "(m (B 2))", {}},
    {"the last group of a nested branch keeps the branch's ')'",
     "(m (x (A 1) (KRVPROXY_LOAD_LIBS a.so)) (B 2))", "(m (x (A 1)) (B 2))", {}},
    {"the last group of the text", "(m (A 1) (KRVPROXY_LOAD_LIBS a.so))", "(m (A 1))", {}},
    {"a longer name holding the key stays",
     "(m (KRVPROXY_LOAD_LIBS_OLD 1) (KRVPROXY_LOAD_LIBS a.so))",
     "(m (KRVPROXY_LOAD_LIBS_OLD 1))", {}},
    {"a name ending in the key stays", "(m (XKRVPROXY_INIT_CALL 1) (A 2))",
     "(m (XKRVPROXY_INIT_CALL 1) (A 2))", {}},
    {"the key as a value stays", "(m (NOTE \"KRVPROXY_LOAD_LIBS\") (A 1))",
     "(m (NOTE \"KRVPROXY_LOAD_LIBS\") (A 1))", {}},
    {"the key as a bare value stays", "(m (NOTE KRVPROXY_LOAD_LIBS) (A 1))",
     "(m (NOTE KRVPROXY_LOAD_LIBS) (A 1))", {}},
    {"lower-case keys", "(m (krvproxy_load_libs a.so) (Korvel_Proxy_Libid x) (A 1))",
     "(m (A 1))", {}},
    {"a key written the IBIS way, as a branch",
     "(m (Model_Specific (KRVPROXY_LOAD_LIBS (Usage Info) (Type String) (Value \"a.so\")) "
     "(A (Usage In) (Value 1))))",
     "(m (Model_Specific (A (Usage In) (Value 1))))", {}},
    {"a branch name right before its first item", "(m (KRVPROXY_LOAD_LIBS(Value x))(A 1))",
     "(m(A 1))", {}},
    {"parentheses inside a quoted value",
     "(m (KRVPROXY_INIT_CALL \"sh -c 'echo (x)) >f'\") (A 1))", "(m (A 1))", {}},
    {"every group of the name", "(m (KRVPROXY_LOAD_LIBS a) (A 1) (x (KRVPROXY_LOAD_LIBS b)))",
     "(m (A 1) (x))", {}},
    {"line breaks between groups", "(m\n  (A 1)\n  (KRVPROXY_LOAD_LIBS a.so)\n  (B 2))",
     "(m\n  (A 1)\n  (B 2))", {}},
    {"the proxy type key", "(m (IBISAMI_PROXY_TYPE 1)(A 1))", "(m(A 1))", {}},
    {"further names, in any case, not their look-alikes",
     "(m (FOO 1) (bar 2) (FOOD 3) (BARE 4))", "(m (FOOD 3) (BARE 4))", {"FOO", " bar "}},
    {"a root named like a key is the model", "(KRVPROXY_LOAD_LIBS (A 1))",
     "(KRVPROXY_LOAD_LIBS (A 1))", {}},
    {"a group without its ')' stays", "(m (A 1) (KRVPROXY_LOAD_LIBS a.so",
     "(m (A 1) (KRVPROXY_LOAD_LIBS a.so", {}},
    {"nothing to strip", "(m (A 1) (B (C 2)))", "(m (A 1) (B (C 2)))", {}},
    {"an empty text", "", "", {}},
    {"a text of keys only", "(m (KRVPROXY_LOAD_LIBS a)(KRVPROXY_GEN_CONFG 1))", "(m)", {}},
};

TEST(ProxyStrip, Table) {
  for (const StripCase& c : STRIP_CASES) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> unclosed;
    const std::string out = TAMIProxy::stripParams(c.text, proxyNames(c.extra), &unclosed);
    EXPECT_EQ(out, c.expected);
    EXPECT_LE(out.size(), std::strlen(c.text));
    EXPECT_EQ(unclosed.empty(), std::string(c.what) != "a group without its ')' stays");
  }
}

// The simulator's buffer is its own: the parameter step strips a private copy and leaves
// every byte of the buffer as it was; names of KRVPROXY_REM_PARAM go too. The copies stay
// where they are while the proxy lives, whatever texts come later.
TEST(ProxyStrip, ParsePrmStripsAPrivateCopy) {
  test::CleanProxyEnv env;
  LogCapture log;
  const std::string text =
      "(m (KRVPROXY_REM_PARAM \"FOO;Bar\") (A 1) (foo 2) (x (BAR 3) (KRVPROXY_INIT_SAVE s)) "
      "(BARX 4))";
  std::vector<char> buf = test::buffer(text);
  buf.insert(buf.end(), 16, '#');
  const std::vector<char> original = buf;
  TAMIProxy proxy("m", nullptr, nullptr);
  ASSERT_TRUE(proxy.parsePrm(buf.data(), nullptr));
  EXPECT_EQ(buf, original);
  EXPECT_EQ(proxy.getValue(TAMIProxy::REM_PARAM), "FOO;Bar");
  EXPECT_EQ(proxy.getValue(TAMIProxy::INIT_SAVE), "s");

  char* copy = proxy.privateParams(buf.data());
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, buf.data());
  EXPECT_STREQ(copy, "(m (A 1) (x) (BARX 4))");
  EXPECT_EQ(proxy.privateParams(copy), copy);  // its own copy comes back as it is
  std::vector<char> same = test::buffer(text);
  EXPECT_EQ(proxy.privateParams(same.data()), copy);
  char* other = proxy.privateParams("(m (B 2) (KRVPROXY_LOAD_LIBS x))");
  EXPECT_STREQ(other, "(m (B 2))");
  EXPECT_NE(other, copy);
  EXPECT_STREQ(copy, "(m (A 1) (x) (BARX 4))");
  EXPECT_EQ(proxy.privateParams(nullptr), nullptr);
  EXPECT_EQ(buf, original);
}

// The proxy's own list of names holds the proxy type key beside its configuration keys: the
// text it hands down has neither (the table above passes its own list).
TEST(ProxyStrip, ProxyTypeKeyIsStrippedByTheProxy) {
  test::CleanProxyEnv env;
  LogCapture log;
  std::vector<char> buf =
      test::buffer("(m (IBISAMI_PROXY_TYPE replay) (A 1) (KRVPROXY_GEN_CONFG 0))");
  TAMIProxy proxy("m", nullptr, nullptr);
  ASSERT_TRUE(proxy.parsePrm(buf.data(), nullptr));
  EXPECT_STREQ(proxy.privateParams(buf.data()), "(m (A 1))");
}

// Text inside a quoted value is the value's: a key or a group named like one inside it stays,
// and a quoted value of a stripped key goes with its key, parentheses and all.
TEST(ProxyStrip, TextInsideQuotesIsNeverStripped) {
  test::CleanProxyEnv env;
  LogCapture log;
  const struct {
    const char* text;
    const char* stripped;
    const char* note;  // NOTE's value as the wrapped model's tree reads it
  } cases[] = {
      {"(m (NOTE \"x (KRVPROXY_LOAD_LIBS a.so) y\") (A 1))",
       "(m (NOTE \"x (KRVPROXY_LOAD_LIBS a.so) y\") (A 1))", "x (KRVPROXY_LOAD_LIBS a.so) y"},
      {"(m (KRVPROXY_INIT_CALL \"run (KRVPROXY_GWAV_SAVE g)\") (NOTE n) (A 1))",
       "(m (NOTE n) (A 1))", "n"},
      {"(m (NOTE \"a) (KRVPROXY_LOAD_LIBS b\") (KRVPROXY_LOAD_LIBS c) (A 1))",
       "(m (NOTE \"a) (KRVPROXY_LOAD_LIBS b\") (A 1))", "a) (KRVPROXY_LOAD_LIBS b"},
      {"(m (KRVPROXY_REM_PARAM FOO) (NOTE \"(FOO 1) (IBISAMI_PROXY_TYPE 2)\") (FOO 3) (A 1))",
       "(m (NOTE \"(FOO 1) (IBISAMI_PROXY_TYPE 2)\") (A 1))", "(FOO 1) (IBISAMI_PROXY_TYPE 2)"},
      {"(m (NOTE \"KRVPROXY_GEN_CONFG\") (KRVPROXY_GEN_CONFG \"(\") (A 1))",
       "(m (NOTE \"KRVPROXY_GEN_CONFG\") (A 1))", "KRVPROXY_GEN_CONFG"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TAMIProxy proxy("m", nullptr, nullptr);
    std::vector<char> buf = test::buffer(c.text);
    ASSERT_TRUE(proxy.parsePrm(buf.data(), nullptr));
    const char* copy = proxy.privateParams(buf.data());
    EXPECT_STREQ(copy, c.stripped);
    TAMIParam tree;
    ASSERT_TRUE(tree.parseData(copy));
    ASSERT_NE(tree.getValue("NOTE", TAMIParam::STRING), nullptr);
    EXPECT_EQ(tree.getValue("NOTE", TAMIParam::STRING)->value.strVal, c.note);
    EXPECT_NE(tree.getValue("A", TAMIParam::STRING), nullptr);
  }
}

TEST(ProxyStrip, UnclosedGroupIsReportedAndKept) {
  test::CleanProxyEnv env;
  LogCapture log;
  std::vector<char> buf = test::buffer("(m (A 1) (KRVPROXY_GEN_CONFG 0");
  TAMIProxy proxy("m", nullptr, nullptr);
  proxy.parsePrm(buf.data(), nullptr);
  EXPECT_EQ(log.count("I[000]: Stripping settings for KRVPROXY_GEN_CONFG from (m (A 1) "
                      "(KRVPROXY_GEN_CONFG 0 failed!"),
            1);
  EXPECT_STREQ(buf.data(), "(m (A 1) (KRVPROXY_GEN_CONFG 0");
}

// Random parameter texts: the result is never longer, holds no proxy key the tree can find,
// and every other leaf keeps its value.
TEST(ProxyStrip, RandomTextsKeepEverythingElse) {
  const char* const keyNames[] = {"KRVPROXY_LOAD_LIBS", "krvproxy_init_save", "IBISAMI_PROXY_TYPE",
                                  "KORVEL_PROXY_CONFG"};
  // Quoted parentheses only inside the keys' groups: elsewhere they make the tree take a
  // value up to a later ')', which then depends on what follows.
  const char* const values[] = {"1", "a.so", "\"a b\"", "x_y", "\"x (y) z\"", "\"(\"", "\")\""};
  std::mt19937 rng(12345);
  int checked = 0;
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  for (int round = 0; round < 400; ++round) {
    int leaf = 0;
    std::vector<std::pair<std::string, std::string> > kept;
    std::function<std::string(int)> group = [&](int depth) -> std::string {
      const int kind = pick(depth > 2 ? 2 : 4);
      if (kind == 0) {  // a proxy key, as a leaf or as an IBIS branch
        const std::string key = keyNames[pick(4)];
        if (pick(2)) return "(" + key + " " + values[pick(7)] + ")";
        return "(" + key + " (Usage Info) (Value " + values[pick(7)] + "))";
      }
      if (kind == 1) {  // a plain leaf, some named like a key with more letters
        const std::string name =
            (pick(3) == 0 ? std::string(keyNames[pick(4)]) + "_X" : "P") + std::to_string(leaf++);
        const std::string value = values[pick(4)];
        kept.emplace_back(name, value);
        return "(" + name + " " + value + ")";
      }
      std::string text = "(B" + std::to_string(leaf++);
      const int n = 1 + pick(3);
      for (int i = 0; i < n; ++i) text += (pick(2) ? " " : "\n ") + group(depth + 1);
      return text + ")";
    };
    std::string text = "(root";
    const int n = 1 + pick(5);
    for (int i = 0; i < n; ++i) text += " " + group(0);
    text += ")";
    SCOPED_TRACE(text);

    const std::string out = TAMIProxy::stripParams(text, proxyNames());
    ASSERT_LE(out.size(), text.size());
    std::string upperOut = out;
    for (char& ch : upperOut) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (const char* key : keyNames) {
      std::string k = std::string("(") + key;
      for (char& ch : k) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      for (size_t p = upperOut.find(k); p != std::string::npos; p = upperOut.find(k, p + 1)) {
        const char next = p + k.size() < upperOut.size() ? upperOut[p + k.size()] : ' ';
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(next)) || next == '_') << key;
      }
    }
    // Leaves that the tree reads as written keep their values.
    TAMIParam before, after;
    ASSERT_TRUE(before.parseData(text.c_str()));
    ASSERT_TRUE(after.parseData(out.c_str()));
    for (const auto& kv : kept) {
      std::string literal = kv.second;
      literal.erase(std::remove(literal.begin(), literal.end(), '"'), literal.end());
      TAMIParam::ParmNode* was = before.getValue(kv.first, TAMIParam::STRING);
      if (!was || was->value.strVal != literal) continue;
      TAMIParam::ParmNode* node = after.getValue(kv.first, TAMIParam::STRING);
      ASSERT_NE(node, nullptr) << kv.first;
      EXPECT_EQ(node->value.strVal, literal) << kv.first;
      ++checked;
    }
  }
  EXPECT_GT(checked, 400);
}

}  // namespace
