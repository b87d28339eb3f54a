// The key table and what the stage base reads from it: the keys' names and descriptions (renamed
// by instance name), what a key given an empty value is said to use, the defaults as numbers and
// words, and the strict readers of a word or a switch.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TAMIParam.h"
#include "TKeyTable.h"
#include "TLogger.h"
#include "TSubStage.h"

using namespace KRV;

namespace {

constexpr const char* kShapes[] = {"SHAPE_A", "SHAPE_B", "SHAPE_C"};
constexpr const char* kShapeMeanings[] = {"the first", "the second", "the third"};

constexpr TKeyTable::Key kKeys[] = {
    TKeyTable::number("TST_PARM_GAIN", "Gain", "", "1.5", "any number"),
    TKeyTable::number("TST_PARM_LEVL", "Level", "V", "-0.5", "any number")
        .when("the standard level -0.5")
        .about("the level"),
    TKeyTable::number("TST_PARM_NEED", "Needed", "s", nullptr, "above 0"),
    TKeyTable::whole("TST_PARM_CONT", "Count", "", "4", "0 to 9"),
    TKeyTable::word("TST_PARM_SHAP", "Shape", kShapes, kShapeMeanings, "SHAPE_B"),
    TKeyTable::flag("TST_PARM_ONOF", "Switch", "F"),
    TKeyTable::text("TST_PARM_FILE", "File", "a file").when("no file"),
    TKeyTable::none(),
    TKeyTable::word("TST_PARM_NODF", "Shape without a default", kShapes, nullptr),
};
constexpr TKeyTable kTable("TST", kKeys);

const int GAIN = 0, LEVL = 1, NEED = 2, CONT = 3, SHAP = 4, ONOF = 5, PATH = 6, SLOT = 7, NODF = 8,
          NUM_KEYS = 9;

// A stage that names its keys from the table and takes its values whole.
class TTableStage : public TSubStage {
public:
  TTableStage(const std::string& name, const TAMIParam* tree)
      : TSubStage("TST", name, NUM_KEYS, nullptr) {
    initialize(tree);
  }
  using TLnkStage::initialize;
  bool initialize(const TAMIParam* tree) override {
    nameKeys(kTable);
    readValues(tree, AS_IS);
    return true;
  }
  bool setup() override { return true; }
  bool reset() override { return true; }
  bool isNLTV() const override { return false; }
  TSubStage* clone(const std::string&, const TAMIParam*, TAMIModel*) const override {
    return nullptr;
  }
  const char* emptyText(int index) const { return unsetText(index); }
};

// The warning lines the logger writes while it lives.
struct Lines {
  Lines() { TLogger::getInstance()->setAMIStream(&text); }
  ~Lines() { TLogger::getInstance()->setAMIStream(nullptr); }
  std::vector<std::string> warnings() const {
    std::vector<std::string> lines;
    std::istringstream in(text.str());
    for (std::string line; std::getline(in, line);)
      if (line.compare(0, 7, "W[000]:") == 0) lines.push_back(line.substr(8));
    return lines;
  }
  std::ostringstream text;
};

std::string params(const std::string& items) { return "(m " + items + ")"; }

}  // namespace

TEST(TKeyTable, NamesDescriptionsAndLookup) {
  EXPECT_EQ(std::string(kTable.owner()), "TST");
  ASSERT_EQ(kTable.size(), NUM_KEYS);
  const std::vector<std::string> names = {
      "TST_PARM_GAIN", "TST_PARM_LEVL", "TST_PARM_NEED", "TST_PARM_CONT", "TST_PARM_SHAP",
      "TST_PARM_ONOF", "TST_PARM_FILE", "",              "TST_PARM_NODF"};
  const std::vector<std::string> descs = {"Gain",   "Level", "Needed", "Count", "Shape",
                                          "Switch", "File",  "",       "Shape without a default"};
  EXPECT_EQ(kTable.names(), names);
  EXPECT_EQ(kTable.descriptions(), descs);
  EXPECT_EQ(kTable.indexOf("TST_PARM_CONT"), CONT);
  EXPECT_EQ(kTable.indexOf("tst_parm_shap"), SHAP);
  EXPECT_EQ(kTable.indexOf("TST_PARM"), -1);
  EXPECT_EQ(kTable.indexOf(""), -1);  // the slot without a key is no key
  int count = 0;
  for (const TKeyTable::Key& key : kTable) count += key.name ? 1 : 0;
  EXPECT_EQ(count, NUM_KEYS - 1);
  EXPECT_EQ(kTable[SHAP].numWords, 3);
  EXPECT_EQ(std::string(kTable[SHAP].meanings[2]), "the third");
  EXPECT_EQ(std::string(kTable[LEVL].note), "the level");
  EXPECT_EQ(kTable[GAIN].note, nullptr);
  EXPECT_EQ(kTable[ONOF].kind, TKeyTable::SWITCH);
  EXPECT_EQ(kTable[CONT].kind, TKeyTable::WHOLE);
}

// An empty value is said to use what not giving the key means, else the default; switches and
// texts take an empty value as one of theirs, and a key without a default has nothing to say.
TEST(TKeyTable, WhatAnEmptyValueUses) {
  const struct {
    int index;
    const char* used;
  } cases[] = {{GAIN, "1.5"},  {LEVL, "the standard level -0.5"}, {NEED, nullptr},
               {CONT, "4"},    {SHAP, "SHAPE_B"},                 {ONOF, nullptr},
               {PATH, nullptr}, {SLOT, nullptr},                  {NODF, nullptr},
               {-1, nullptr},  {NUM_KEYS, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    const char* used = kTable.usedWhenEmpty(c.index);
    if (!c.used) {
      EXPECT_EQ(used, nullptr);
    } else {
      ASSERT_NE(used, nullptr);
      EXPECT_EQ(std::string(used), c.used);
    }
  }
}

// Defaults read as the key's value would be; a table whose default is missing or of the wrong
// kind is a fault of the code, never a value the stage runs on.
TEST(TKeyTable, DefaultsAsNumbersAndWords) {
  EXPECT_EQ(kTable.defaultNumber(GAIN), 1.5);
  EXPECT_EQ(kTable.defaultNumber(LEVL), -0.5);
  EXPECT_EQ(kTable.defaultNumber(CONT), 4.0);
  EXPECT_EQ(kTable.defaultWord(SHAP), 1);
  for (int index : {NEED, SHAP, PATH, SLOT, -1, NUM_KEYS})
    EXPECT_THROW(kTable.defaultNumber(index), std::logic_error) << index;
  for (int index : {GAIN, NODF, ONOF, -1, NUM_KEYS})
    EXPECT_THROW(kTable.defaultWord(index), std::logic_error) << index;
}

// The stage's keys are the table's, renamed by instance name; an empty value is warned of with
// what the table says is used.
TEST(TKeyTable, StageNamesItsKeysAndWarnsOfEmptyValues) {
  TAMIParam tree;
  ASSERT_TRUE(tree.parseData(
      params("(TST2_PARM_GAIN \"\")(TST2_PARM_LEVL \"\")(TST2_PARM_NEED \"\")(TST2_PARM_CONT \"\")"
             "(TST2_PARM_SHAP \"\")(TST2_PARM_ONOF \"\")(TST2_PARM_FILE \"\")")
          .c_str()));
  Lines lines;
  TTableStage stage("TST2", &tree);
  EXPECT_EQ(stage.getKeyTable(), &kTable);
  EXPECT_EQ(stage.getCfgKeys()[GAIN], "TST2_PARM_GAIN");
  EXPECT_EQ(stage.getCfgKeys()[SLOT], "");
  EXPECT_EQ(stage.getCfgDesc(), kTable.descriptions());
  EXPECT_EQ(stage.getCfgVals().size(), static_cast<size_t>(NUM_KEYS));
  const std::string tail = " is used, as when the key is not given";
  EXPECT_EQ(lines.warnings(),
            std::vector<std::string>(
                {"TST2: TST2_PARM_GAIN is given an empty value; 1.5" + tail,
                 "TST2: TST2_PARM_LEVL is given an empty value; the standard level -0.5" + tail,
                 "TST2: TST2_PARM_CONT is given an empty value; 4" + tail,
                 "TST2: TST2_PARM_SHAP is given an empty value; SHAPE_B" + tail}));
  for (int i = 0; i < NUM_KEYS; ++i) {
    const char* used = stage.emptyText(i);
    const char* want = kTable.usedWhenEmpty(i);
    EXPECT_EQ(used, want) << i;
  }
  // A stage named as its type keeps the keys as the table writes them.
  TTableStage plain("TST", &tree);
  EXPECT_EQ(plain.getCfgKeys(), kTable.names());
}

// A word is read against the table's words, any case, and falls back to the table's default
// where the stage only warns; a switch's value is read by its single value, or whole.
TEST(TKeyTable, StrictReadersOfWordsAndSwitches) {
  const struct {
    const char* value;
    TSubStage::Miss miss;
    int index;
    bool known;
    const char* warning;
  } cases[] = {
      {"shape_c", TSubStage::REFUSE, 2, true, nullptr},
      {"SHAPE_A", TSubStage::WARN, 0, true, nullptr},
      {"SHAPE_X", TSubStage::WARN, 1, false,
       "TST: TST_PARM_SHAP value \"SHAPE_X\" is not one of SHAPE_A, SHAPE_B, SHAPE_C; SHAPE_B is "
       "used (as said)"},
      {"SHAPE_X", TSubStage::REFUSE, -2, false, nullptr},
      {"\" \"", TSubStage::WARN, -1, false,
       "TST: TST_PARM_SHAP is given an empty value; SHAPE_B is used, as when the key is not "
       "given"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TAMIParam tree;
    ASSERT_TRUE(tree.parseData(params(std::string("(TST_PARM_SHAP ") + c.value + ")").c_str()));
    Lines lines;
    TTableStage stage("TST", &tree);
    bool known = !c.known;
    EXPECT_EQ(stage.enumOf(SHAP, c.miss, " (as said)", &known), c.index);
    EXPECT_EQ(known, c.known);
    if (c.warning) {
      EXPECT_EQ(lines.warnings(), std::vector<std::string>({c.warning}));
    } else {
      EXPECT_EQ(lines.warnings(), std::vector<std::string>());
    }
    if (c.index == -2) {
      EXPECT_NE(lines.text.str().find("E[000]: TST: TST_PARM_SHAP value \"SHAPE_X\" is not one "
                                      "of SHAPE_A, SHAPE_B, SHAPE_C"),
                std::string::npos);
    }
  }
  {
    // Without a default the fallback is the first word; a key without words has none to match.
    TAMIParam tree;
    ASSERT_TRUE(tree.parseData(params("(TST_PARM_NODF SHAPE_X)(TST_PARM_GAIN 2)").c_str()));
    Lines lines;
    TTableStage stage("TST", &tree);
    EXPECT_EQ(stage.enumOf(NODF, TSubStage::WARN), 0);
    EXPECT_EQ(stage.enumOf(GAIN, TSubStage::REFUSE), -2);
    EXPECT_EQ(stage.enumOf(NUM_KEYS, TSubStage::WARN), -1);
  }
  {
    TAMIParam tree;
    ASSERT_TRUE(tree.parseData(params("(TST_PARM_ONOF \"1,0\")").c_str()));
    Lines lines;
    TTableStage stage("TST", &tree);
    // The single value is the last item, with a warning; the whole text begins with 1.
    EXPECT_FALSE(stage.flagOf(ONOF));
    EXPECT_TRUE(stage.flagOf(ONOF, stage.getCfgVals()[ONOF]));
    EXPECT_FALSE(stage.flagOf(ONOF, "on"));
    EXPECT_FALSE(stage.flagOf(ONOF, "No"));
    EXPECT_TRUE(stage.flagOf(ONOF, "yes"));
    EXPECT_EQ(lines.warnings(),
              std::vector<std::string>(
                  {"TST: TST_PARM_ONOF takes one value, but \"1,0\" is a list; its last item "
                   "\"0\" is used",
                   "TST: TST_PARM_ONOF value \"on\" is neither true nor false (T, Y or 1 for "
                   "true; F, N or 0 for false); it is read as false"}));
  }
}
