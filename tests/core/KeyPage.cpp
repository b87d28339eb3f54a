/*
 * Prints the model's key tables and its list of stage types as Markdown blocks, and reads,
 * rewrites and checks a page that holds those blocks between marker comments. blocks() builds the
 * expected text from tables() and tableText(), escaping each cell so it stays in its column.
 * readBlocks() parses a page's markers strictly. rewrite() swaps in fresh text for each closed
 * block it knows and copies every other line as it stands. disagreement() compares the parsed page
 * with blocks(), then checks each stage against the tables and the to-come marks.
 */
#include "KeyPage.h"

#include <algorithm>
#include <sstream>

#include "TAFE.h"
#include "TAGC.h"
#include "TAMIModel.h"
#include "TAMIProxy.h"
#include "TDSP.h"
#include "TFFEOpt.h"
#include "TPTH.h"
#include "TSpice.h"
#include "TVCO.h"

namespace KRV {
namespace keypage {

const char* const STAGES = "STAGES";

namespace {

const char* const kOpen = "<!-- keys ";
// "<!-- end keys X -->" does not begin with kOpen (at the sixth character 'e' meets 'k'), so an
// end marker is never read as an opening one.
const char* const kClose = "<!-- end keys ";
const char* const kEnd = " -->";
// A marker whose name ends in this suffix, such as "CTLE: to come", marks a stage as lacking a
// table and opens no block.
const char* const kToCome = ": to come";

// A cell of a Markdown table: no '|' of its own, no line break.
std::string cell(const std::string& text) {
  std::string out;
  for (char c : text) {
    // An escaped pipe keeps a key's text from adding a column, and a line feed becomes a space so
    // the row stays on one line.
    if (c == '|') out += "\\|";
    else if (c == '\n') out += ' ';
    else out += c;
  }
  return out;
}

std::string code(const char* text) { return std::string("`") + text + "`"; }

std::string description(const TKeyTable::Key& key) {
  std::string text = key.desc ? key.desc : "";
  if (key.note) text += std::string(": ") + key.note;
  return text;
}

std::string defaultText(const TKeyTable::Key& key) {
  // A switch's default prints as true only for exactly "T"; any other value, "F" included, prints
  // as false.
  if (key.kind == TKeyTable::SWITCH && key.dflt)
    return std::string(key.dflt) == "T" ? "true" : "false";
  std::string text;
  if (key.dflt) text = code(key.dflt);
  // With dflt "X" and absent "Y" the cell reads "`X`: Y"; with only absent it reads "Y".
  if (key.absent) text += (text.empty() ? "" : ": ") + std::string(key.absent);
  return text.empty() ? "none" : text;
}

std::string valuesText(const TKeyTable::Key& key) {
  switch (key.kind) {
    case TKeyTable::WORD: {
      std::string text;
      for (int i = 0; i < key.numWords; ++i) {
        // Words are joined by "; ", and a word's meaning follows it after ": " when the meanings
        // array and its entry are both non-null; for words A and B, where only A has meaning "m",
        // the result is "`A`: m; `B`".
        text += (i ? "; " : "") + code(key.words[i]);
        if (key.meanings && key.meanings[i]) text += std::string(": ") + key.meanings[i];
      }
      return text;
    }
    case TKeyTable::SWITCH:
      if (key.range) return key.range;
      return "true for a value that begins with T, Y or 1 (in any case); false for one that "
             "begins with F, N or 0, and for an empty one";
    case TKeyTable::WHOLE:
      return std::string("a whole number, ") + (key.range ? key.range : "");
    default:
      return key.range ? key.range : "";
  }
}

// Returns what lies between head and " -->", or empty when the line lacks either. "<!-- keys AGC
// -->" gives "AGC". The length check runs before both compares, so a line too short for head and
// end together, such as "<!-- keys -->", yields empty.
std::string markerName(const std::string& line, const char* head) {
  const std::string start(head);
  const std::string end(kEnd);
  if (line.size() < start.size() + end.size() || line.compare(0, start.size(), start) != 0 ||
      line.compare(line.size() - end.size(), end.size(), end) != 0)
    return std::string();
  return line.substr(start.size(), line.size() - start.size() - end.size());
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // getline drops each line feed, so a last line without one is still kept, and an empty text
  // gives no lines.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

// The order here sets the order of the blocks that follow STAGES on the page.
std::vector<const TKeyTable*> tables() {
  return {&TAMIModel::keyTable(), &TAMIModel::presetKeyTable(), &TAFE::keyTable(),
          &TPTH::keyTable(),      &TAGC::keyTable(),            &TDSP::keyTable(),
          &TVCO::keyTable(),      &TSpice::keyTable(),          &TFFEOpt::keyTable(),
          &TAMIProxy::typeKeyTable(), &TAMIProxy::keyTable()};
}

std::string tableText(const TKeyTable& table) {
  std::string text = "| key | description | unit | default | values |\n|---|---|---|---|---|\n";
  for (const TKeyTable::Key& key : table) {
    // Entries with a null name are skipped and print no row.
    if (!key.name) continue;
    text += "| " + code(key.name) + " | " + cell(description(key)) + " | " + cell(key.unit) +
            " | " + cell(defaultText(key)) + " | " + cell(valuesText(key)) + " |\n";
  }
  return text;
}

std::vector<Block> blocks() {
  std::vector<Block> all;
  std::string tags;
  for (int i = 0; i < TAMIModel::NUM_STAGE_TAGS; ++i)
    tags += (i ? ", " : "") + code(TAMIModel::STAGE_TAGS[i]);
  // The STAGES block always comes first, its tags listed in STAGE_TAGS order.
  all.push_back({STAGES, "Stage types, in the order a name is matched against them: " + tags +
                             ".\n"});
  for (const TKeyTable* table : tables()) all.push_back({table->owner(), tableText(*table)});
  return all;
}

bool readBlocks(const std::string& page, std::vector<Block>& found,
                std::vector<std::string>& toCome, std::string& why) {
  found.clear();
  toCome.clear();
  const std::vector<std::string> lines = linesOf(page);
  for (size_t i = 0; i < lines.size(); ++i) {
    // An end marker reached here has no open block, because the inner loop consumes each matching
    // end marker and i jumps past it.
    const std::string stray = markerName(lines[i], kClose);
    if (!stray.empty()) {
      why = "line " + std::to_string(i + 1) + " closes the block " + stray + ", which is not open";
      return false;
    }
    std::string name = markerName(lines[i], kOpen);
    if (name.empty()) continue;
    const size_t mark = name.find(kToCome);
    // The suffix counts only at the very end of the name; "A: to come soon" opens an ordinary
    // block named that.
    if (mark != std::string::npos && mark + std::string(kToCome).size() == name.size()) {
      toCome.push_back(name.substr(0, mark));
      continue;
    }
    Block block{name, std::string()};
    size_t j = i + 1;
    for (; j < lines.size() && markerName(lines[j], kClose) != name; ++j) {
      // Any other marker inside a block fails, whether it opens a block, ends one with another
      // name or marks a stage to come, so blocks never nest.
      if (!markerName(lines[j], kOpen).empty() || !markerName(lines[j], kClose).empty()) {
        why = "the block " + name + " of line " + std::to_string(i + 1) +
              " holds another marker at line " + std::to_string(j + 1);
        return false;
      }
      block.text += lines[j] + "\n";
    }
    if (j == lines.size()) {
      why = "the block " + name + " of line " + std::to_string(i + 1) + " is not closed";
      return false;
    }
    found.push_back(block);
    i = j;
  }
  return true;
}

// Unlike readBlocks this never fails: unknown names, to-come marks and unclosed blocks pass
// through untouched. Each output line ends in a line feed, so a page without a final one gains it.
std::string rewrite(const std::string& page, std::vector<std::string>& missing) {
  const std::vector<Block> printed = blocks();
  const std::vector<std::string> lines = linesOf(page);
  std::vector<std::string> seen;
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    out += lines[i] + "\n";
    const std::string name = markerName(lines[i], kOpen);
    const auto block = std::find_if(printed.begin(), printed.end(),
                                    [&](const Block& b) { return b.name == name; });
    if (name.empty() || block == printed.end()) continue;
    size_t j = i + 1;
    while (j < lines.size() && markerName(lines[j], kClose) != name) ++j;
    if (j == lines.size()) continue;  // not closed: left as it is
    // The page's old lines between the markers are dropped; the printed text and the end marker
    // replace them.
    out += block->text + lines[j] + "\n";
    seen.push_back(name);
    i = j;
  }
  missing.clear();
  // A printed block whose open marker was never closed lands in missing too.
  for (const Block& block : printed)
    if (std::find(seen.begin(), seen.end(), block.name) == seen.end())
      missing.push_back(block.name);
  return out;
}

// Only the first disagreement is returned, checked in this order: marker pairing, then each
// printed block, then leftover blocks, then stages.
std::string disagreement(const std::string& page, const std::vector<std::string>& subStages) {
  std::vector<Block> found;
  std::vector<std::string> toCome;
  std::string why;
  if (!readBlocks(page, found, toCome, why)) return why;
  const std::vector<Block> printed = blocks();
  const auto holds = [](const std::vector<Block>& list, const std::string& name) {
    return std::count_if(list.begin(), list.end(), [&](const Block& b) { return b.name == name; });
  };
  for (const Block& block : printed) {
    const auto count = holds(found, block.name);
    if (count == 0) return "the page has no block " + block.name;
    if (count > 1) return "the page has the block " + block.name + " more than once";
    const Block& held = *std::find_if(found.begin(), found.end(),
                                      [&](const Block& b) { return b.name == block.name; });
    if (held.text == block.text) continue;
    const std::vector<std::string> want = linesOf(block.text), have = linesOf(held.text);
    size_t k = 0;
    while (k < want.size() && k < have.size() && want[k] == have[k]) ++k;
    return "the block " + block.name + " differs from the code at its line " +
           std::to_string(k + 1) + ": the page has \"" + (k < have.size() ? have[k] : "") +
           "\", the code prints \"" + (k < want.size() ? want[k] : "") + "\"";
  }
  for (const Block& block : found)
    if (holds(printed, block.name) == 0)
      return "the page has a block " + block.name + " that no table of the code prints";
  // A stage has a table when some printed block, named by a table's owner, carries its name.
  std::vector<std::string> stages(TAMIModel::STAGE_TAGS,
                                  TAMIModel::STAGE_TAGS + TAMIModel::NUM_STAGE_TAGS);
  stages.insert(stages.end(), subStages.begin(), subStages.end());
  for (const std::string& stage : stages) {
    const bool table = holds(printed, stage) > 0;
    const bool mark = std::find(toCome.begin(), toCome.end(), stage) != toCome.end();
    if (table && mark) return "the stage " + stage + " has a table and is marked as to come";
    if (!table && !mark) return "the stage " + stage + " has neither a table nor a mark";
  }
  // Every to-come mark must name a stage type or one of subStages.
  for (const std::string& name : toCome)
    if (std::find(stages.begin(), stages.end(), name) == stages.end())
      return "the page marks " + name + ", which is no stage, as to come";
  return std::string();
}

}  // namespace keypage
}  // namespace KRV
