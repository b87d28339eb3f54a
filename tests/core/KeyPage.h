// The parts of the keys reference (docs/keys.md) that are printed from the code: one block for
// each key table, and one for the stage types MDL_SUB_MODS names. Each block stands between the
// lines "<!-- keys NAME -->" and "<!-- end keys NAME -->"; a stage whose table is still to come
// is marked by "<!-- keys NAME: to come -->".
#ifndef KRV_TESTS_CORE_KEYPAGE_H
#define KRV_TESTS_CORE_KEYPAGE_H

#include <string>
#include <vector>

#include "TKeyTable.h"

namespace KRV {
namespace keypage {

struct Block {
  std::string name;
  std::string text;  // the lines between the markers, each ended by a line feed
};

// Every key table of the model, its stages and the proxy, in the page's order.
std::vector<const TKeyTable*> tables();
// The name of the block of the stage types.
extern const char* const STAGES;
// The blocks of the tables and of the stage types, in the page's order.
std::vector<Block> blocks();
// One table as a block's text.
std::string tableText(const TKeyTable& table);

// The blocks the page holds, in its order, and the names of the stages marked as to come.
// False, with why, for a page whose markers do not pair.
bool readBlocks(const std::string& page, std::vector<Block>& found,
                std::vector<std::string>& toCome, std::string& why);
// The page with every block that it holds printed again from the code; the names of the blocks
// the code prints that the page lacks go to missing.
std::string rewrite(const std::string& page, std::vector<std::string>& missing);

// Where the page and the code disagree, empty where they do not: a block the page lacks, holds
// twice, holds with other lines than the code prints (the first such line named), or holds and
// the code does not print; a stage type (or a sub-stage of subStages) with neither a block nor a
// mark that it is to come, or with both.
std::string disagreement(const std::string& page, const std::vector<std::string>& subStages);

}  // namespace keypage
}  // namespace KRV

#endif
