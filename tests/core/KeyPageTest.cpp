// The key tables of the model, its converted stages and the proxy, and the keys reference
// printed from them: each table is sound (names, words, defaults of the kind of the key), each
// owner names its keys from its table, and docs/keys.md holds what the tables print, no more and
// no less. A page that disagrees is mended with keys_page --write docs/keys.md.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "KeyPage.h"
#include "TAFE.h"
#include "TAGC.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TAMIProxy.h"
#include "TDSP.h"
#include "TFFEOpt.h"
#include "TLogger.h"
#include "TPTH.h"
#include "TSpice.h"
#include "TTextUtil.h"
#include "TVCO.h"

using namespace KRV;
using namespace KRV::keypage;

namespace {

// The sub-stages their owners make, whose tables the page lists beside the stage types'.
const std::vector<std::string> kSubStages = {"CADP", "CDR"};

std::string readPage() {
  std::ifstream in(KEYS_PAGE, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool upper(const std::string& text) { return !text.empty() && upperCase(text) == text; }

// The text with the first occurrence of what replaced by with; the test fails when there is none.
std::string replaced(const std::string& text, const std::string& what, const std::string& with) {
  const size_t at = text.find(what);
  EXPECT_NE(at, std::string::npos) << what;
  if (at == std::string::npos) return text;
  return text.substr(0, at) + with + text.substr(at + what.size());
}

// The text without the line that begins with start.
std::string withoutLine(const std::string& text, const std::string& start) {
  const size_t at = text.find("\n" + start);
  EXPECT_NE(at, std::string::npos) << start;
  if (at == std::string::npos) return text;
  const size_t end = text.find('\n', at + 1);
  return text.substr(0, at) + text.substr(end);
}

}  // namespace

// Every key named once, upper case and carrying its owner's tag (which an instance name
// replaces); a word key's words upper case, once each, its default one of them; a number's
// default a number; a switch's default a switch.
TEST(KeyTables, EveryTableIsSound) {
  std::set<std::string> owners;
  for (const TKeyTable* table : tables()) {
    const std::string owner = table->owner();
    SCOPED_TRACE(owner);
    EXPECT_TRUE(owners.insert(owner).second);
    std::set<std::string> names;
    ASSERT_GT(table->size(), 0);
    for (int i = 0; i < table->size(); ++i) {
      const TKeyTable::Key& key = (*table)[i];
      if (!key.name) continue;
      const std::string name = key.name;
      SCOPED_TRACE(name);
      EXPECT_TRUE(upper(name));
      EXPECT_TRUE(names.insert(name).second);
      EXPECT_NE(name.find(owner), std::string::npos);
      EXPECT_EQ(table->indexOf(name), i);
      ASSERT_NE(key.desc, nullptr);
      EXPECT_FALSE(std::string(key.desc).empty());
      ASSERT_NE(key.unit, nullptr);
      switch (key.kind) {
        case TKeyTable::WORD: {
          ASSERT_GT(key.numWords, 0);
          std::set<std::string> words;
          for (int w = 0; w < key.numWords; ++w) {
            EXPECT_TRUE(upper(key.words[w])) << w;
            EXPECT_TRUE(words.insert(key.words[w]).second) << w;
          }
          if (key.dflt) {
            EXPECT_NO_THROW(table->defaultWord(i));
          }
          EXPECT_EQ(key.range, nullptr);
          break;
        }
        case TKeyTable::NUMBER:
        case TKeyTable::WHOLE:
          if (key.dflt) {
            EXPECT_NO_THROW(table->defaultNumber(i));
          }
          EXPECT_NE(key.range, nullptr);
          EXPECT_EQ(key.numWords, 0);
          break;
        case TKeyTable::SWITCH:
          ASSERT_NE(key.dflt, nullptr);
          EXPECT_TRUE(std::string(key.dflt) == "F" || std::string(key.dflt) == "T");
          EXPECT_EQ(key.numWords, 0);
          break;
        case TKeyTable::TEXT:
          EXPECT_NE(key.range, nullptr);
          EXPECT_EQ(key.numWords, 0);
          break;
      }
    }
  }
}

// The model, each converted stage (under a numbered name too) and the proxy name their keys and
// descriptions from their tables; the names the entry points and the parameter step look for
// are the tables'.
TEST(KeyTables, OwnersNameTheirKeysFromTheirTables) {
  TAMIParam tree;
  ASSERT_TRUE(tree.parseData("(m (MDL_SUB_MODS \"AFE2 PTH AGC3 DSP VCO SPICE FFEOPT1 PROXY2\"))"));
  ::testing::internal::CaptureStdout();
  std::ostringstream lines;
  TLogger::getInstance()->setAMIStream(&lines);
  std::unique_ptr<TAMIModel> model(TAMIModel::buildAMIModel(&tree, "m", 1e-12, 32e-12));
  TLogger::getInstance()->setAMIStream(nullptr);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(model->getCfgKeys(), TAMIModel::keyTable().names());
  EXPECT_EQ(model->getCfgDesc(), TAMIModel::keyTable().descriptions());

  const std::vector<const TKeyTable*> want = {&TAFE::keyTable(), &TPTH::keyTable(),
                                              &TAGC::keyTable(), &TDSP::keyTable(),
                                              &TVCO::keyTable(), &TSpice::keyTable(),
                                              &TFFEOpt::keyTable()};
  const std::vector<TSubStage*>& stages = model->getStages();
  ASSERT_EQ(stages.size(), want.size() + 1);
  for (size_t i = 0; i < want.size(); ++i) {
    const TSubStage& stage = *stages[i];
    SCOPED_TRACE(stage.getInstName());
    EXPECT_EQ(stage.getKeyTable(), want[i]);
    EXPECT_EQ(stage.getTypeTag(), want[i]->owner());
    std::vector<std::string> names = want[i]->names();
    for (std::string& name : names)
      name = TTextUtil::replaceText(name, stage.getTypeTag(), stage.getInstName());
    EXPECT_EQ(stage.getCfgKeys(), names);
    EXPECT_EQ(stage.getCfgDesc(), want[i]->descriptions());
  }
  // A proxy stage keeps the names whatever its own.
  EXPECT_EQ(stages.back()->getInstName(), "PROXY2");
  EXPECT_EQ(stages.back()->getCfgKeys(), TAMIProxy::keyTable().names());
  EXPECT_EQ(stages.back()->getCfgDesc(), TAMIProxy::keyTable().descriptions());

  EXPECT_EQ(TAMIModel::presetKeyTable().names(),
            std::vector<std::string>({TAMIInterface::CSVTABL_ID, TAMIInterface::TABLROW_ID}));
  EXPECT_EQ(TAMIProxy::typeKeyTable().names(),
            std::vector<std::string>({TAMIInterface::PROXY_TYPE}));
  EXPECT_EQ(TAMIProxy::keyTable()[TAMIProxy::LOAD_LIBS].name,
            std::string(TAMIInterface::PROXY_LLIB));
}

// The page holds every block the tables print, as they print it, and no other; every stage
// type has its table or is marked as to come.
TEST(KeyPage, ThePageHoldsWhatTheTablesPrint) {
  const std::string page = readPage();
  ASSERT_FALSE(page.empty()) << KEYS_PAGE;
  EXPECT_EQ(disagreement(page, kSubStages), "")
      << "print the page's blocks again with: " << KEYS_PAGE_TOOL << " --write " << KEYS_PAGE;
  std::vector<std::string> missing;
  EXPECT_EQ(rewrite(page, missing), page);
  EXPECT_TRUE(missing.empty());
}

// What the check catches: a key, a word or a default changed on one side only, a block lost or
// left over, a stage neither listed nor marked, or both; and what printing the page again mends.
TEST(KeyPage, DisagreementsAreFound) {
  const std::string page = readPage();
  ASSERT_EQ(disagreement(page, kSubStages), "");
  const struct {
    const char* what;
    std::string page;
  } cases[] = {
      {"a key renamed", replaced(page, "| `AGC_PARM_DECR` |", "| `AGC_PARM_DECAY` |")},
      {"a key removed", withoutLine(page, "| `VCO_PARM_INIP` |")},
      {"a word removed",
       replaced(page, "`VCO_WAVE_TRI`: triangle from -1 up to +1 and back; ", "")},
      {"a default changed", replaced(page, "| `1e+10` |", "| `1e+9` |")},
      {"a block lost", replaced(page, "<!-- keys SPICE -->", "<!-- keys SPICE2 -->")},
      {"a block left over",
       replaced(page, "<!-- keys STAGES -->", "<!-- keys OLD -->\n<!-- end keys OLD -->\n"
                                              "<!-- keys STAGES -->")},
      {"a stage neither listed nor marked", replaced(page, "<!-- keys CTLE: to come -->", "")},
      {"a stage listed and marked", replaced(page, "<!-- keys CTLE: to come -->",
                                             "<!-- keys CTLE: to come -->\n"
                                             "<!-- keys AGC: to come -->")},
      {"a block not closed", replaced(page, "<!-- end keys PTH -->", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NE(disagreement(c.page, kSubStages), "");
  }
  // The code's tables change: the page disagrees until it is printed again.
  std::vector<std::string> missing;
  for (int i : {0, 1, 2, 3}) {
    SCOPED_TRACE(cases[i].what);
    const std::string mended = rewrite(cases[i].page, missing);
    EXPECT_EQ(mended, page);
    EXPECT_TRUE(missing.empty());
  }
  rewrite(cases[4].page, missing);
  EXPECT_EQ(missing, std::vector<std::string>({"SPICE"}));
}
