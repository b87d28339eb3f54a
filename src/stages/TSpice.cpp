#include "TSpice.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iomanip>
#include <locale>
#include <memory>
#include <sstream>
#include <vector>

#include "TAMIMessage.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TAtomicFile.h"
#include "TFileSys.h"
#include "TFileUtil.h"
#include "TGslUtil.h"
#include "TLogger.h"
#include "TProcess.h"
#include "TRawReader.h"
#include "TTextUtil.h"
#include "TTr0Reader.h"

extern "C" {

const char SpcTmpl[] =
    "Quenta Spice AMI deck\n"
    ".tran $SIMSTEP $SIMTIME\n"
    ".probe VOUT=par('V(OUTP)-V(OUTN)')\n"
    ".probe VINP=par('V(INPP)-V(INPN)')\n"
    ".option noinit acct\n"
    ".option rshunt=1E12\n"
    ".option method=gear\n"
    ".option RELTOL=0.01\n"
    ".option ABSTOL=1N VNTOL=1M\n"
    ".option ITL4=500\n"
    "\n"
    "* The following two lines are for HSpice compatibility\n"
    ".OPTION POST_VERSION=9601\n"
    ".OPTION PROBE POST\n"
    "$XTAINFO\n"
    "\n"
    "* INPUT\n"
    "VINP INPP INPN PWL(\n"
    "$INPDATA)\n"
    "\n"
    "* AMI Subckt\n"
    ".INC $CKTFILE\n"
    "XAMI INPP INPN OUTP OUTN $MDLNAME $PARMVAL\n"
    "\n"
    "* High Z Load\n"
    "RHIZ OUTP OUTN 1E6\n"
    ".end\n";

int ngIniDone = 0;

}  // extern "C"

namespace KRV {

KRV_REGISTER_STAGE(TSpice, "SPICE");

namespace {

constexpr TKeyTable::Key kKeys[] = {
    TKeyTable::text("SPICE_PARM_VAL", "List of user provided spice param and values",
                    "a comma list of name=value")
        .when("no parameters")
        .about("each item, in order, on the instance line of the subcircuit"),
    TKeyTable::text("SPICE_CKT_FILE", "Path to the spice subckt file", "a file")
        .about("the circuit the deck includes; needed"),
    TKeyTable::text("SPICE_SUB_NAME", "AMI sub circuit name", "a name")
        .about("the subcircuit of the circuit, between its input and output pairs; needed"),
    TKeyTable::text("SPICE_EXE_FILE", "Path to the ngspice/quenta executable", "a file")
        .about("the simulator; one whose path holds HSPICE (in any case) is run as HSPICE, "
               "any other as ngspice; needed"),
};
constexpr TKeyTable kTable("SPICE", kKeys);
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == TSpice::NUM_KEYS, "one entry a key");

const char* const kKeepEnv = "KORVEL_SPICEAMI_KEEPSPC";
// The command line and its terminating NUL fit in this many bytes.
const size_t kCmdBuffer = 512;
// Folders made for one instance before it gives up: each try after the first follows another
// instance's clearing taking the new folder for a dead one's.
const int kFolderTries = 20;
// The largest circuit file handed to the simulator, far beyond any real netlist: ngspice takes
// several times a file's size in memory, and minutes, to read one.
const std::streamoff kCircuitLimit = TFileUtil::TEXT_LIMIT;
// The most files, and include levels, looked through for ngspice's control commands.
const size_t kMaxCircuitFiles = 256;
const int kMaxIncludeDepth = 32;

TLogger* logger() { return TLogger::getInstance(); }

void logError(const std::string& text) {
  logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT), text.c_str());
}


// Times carry 15 significant digits: with the stream's six, the points of a block beyond a
// million samples would share times and the transient could end before the last of them.
std::string timeText(double value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << std::setprecision(15) << value;
  return out.str();
}

bool sameNoCase(const std::string& a, const char* b) {
  return TTextUtil::compareNoCase(a, b) == 0;
}

// The simulator's command line, "exe -b -n -r out [deck]" (ngspice, Quenta; without a deck it
// reads its standard input) or "exe -i deck -o out" (HSPICE). False when a word is empty or
// holds what the shell would interpret (that word in bad), or the line would not fit the
// command buffer (bad null).
bool commandLine(const std::string& exe, const std::string& deck, const std::string& out,
                 bool hspice, bool deckOnInput, std::string& command, const std::string*& bad) {
  bad = nullptr;
  for (const std::string* text : {&exe, &deck, &out}) {
    if (deckOnInput && text == &deck) continue;
    if (!TSpice::isShellSafe(*text)) {
      bad = text;
      return false;
    }
  }
  const std::string q = TProcess::quoteArg(exe);
  if (hspice)
    command = q + " -i " + TProcess::quoteArg(deck) + " -o " + TProcess::quoteArg(out);
  else
    command = q + " -b -n -r " + TProcess::quoteArg(out) +
              (deckOnInput ? std::string() : " " + TProcess::quoteArg(deck));
  return command.size() < kCmdBuffer;
}

// The refusal of a command line, naming the word at fault (none: the line is too long).
void logCommandRefused(const std::string* bad) {
  if (!bad)
    logError("The simulator command is refused: it would be longer than " +
             std::to_string(kCmdBuffer - 1) + " characters");
  else
    logError("The simulator command is refused: \"" + *bad +
             "\" is empty or holds characters that the shell would interpret");
}

// A line break in a deck value would start deck lines of the user's choosing (a .control block
// runs shell commands), so no control character may reach the deck or the command line.
bool hasControlChar(const std::string& text) {
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// Blanks as ngspice takes them between the words of a line.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f'; }

// A line of a circuit file as ngspice reads it: it drops every carriage return, wherever it
// stands (".con\rtrol" opens a .control block), and ends the line at a NUL.
std::string ngspiceLine(const std::string& raw) {
  std::string line;
  line.reserve(raw.size());
  for (char c : raw) {
    if (c == '\0') break;
    if (c != '\r') line += c;
  }
  return line;
}

// What in a path keeps ngspice from reading it whole from a quoted include line, in words
// ("holds ..."); empty when nothing does. It ends such a line at a ';', at "//" and at a '$'
// after a blank or a comma, within quotes too, and a quote stands only within the other one.
std::string unquotable(const std::string& path) {
  const char* const ends = ", at which ngspice ends the deck's include line, within quotes too";
  if (path.find(';') != std::string::npos) return std::string("a ';'") + ends;
  if (path.find("//") != std::string::npos) return std::string("\"//\"") + ends;
  for (size_t i = 1; i < path.size(); ++i)
    if (path[i] == '$' && (isBlank(path[i - 1]) || path[i - 1] == ','))
      return std::string("a '$' after a blank or a comma") + ends;
  if (path.find('"') != std::string::npos && path.find('\'') != std::string::npos)
    return "both a double and a single quote, so that no quote of the deck's include line holds it";
  return std::string();
}

// The circuit's path as the deck's include line names it: in quotes, so that ngspice takes it
// whole, blanks and all. ngspice reads "~/" from the home folder, so such a path (of a folder
// "~") is named from the working directory.
std::string includeText(const std::string& path) {
  const char quote = path.find('"') == std::string::npos ? '"' : '\'';
  const std::string from = path.compare(0, 2, "~/") == 0 ? "./" : "";
  return quote + from + path + quote;
}

// What ngspice takes from an include or library line, as ngspice 39 reads them.
struct Included {
  enum Kind { NONE, NAMED, NO_NAME };
  Kind kind = NONE;
  bool library = false;  // a .lib line: found from the including unit's folder (below)
  std::string name;
};

// Every line of a file that a deck includes is cut at its comments before ngspice looks at
// it, within quotes too: at a ';', at "//" and at a '$' after a blank or a comma. A line whose
// first word then begins with ".inc" (".include", ".incl", any case) names a file: its second
// word, or what stands between a quote and the next of the same quote. A line left with no
// name, or an opening quote that is not closed, names none (ngspice stops), and so does an
// empty name (it reads the folder). A line whose first word begins with ".lib" is split at
// quotes as at blanks: with two words or more it reads the section named by the second from
// the file named by the first; with fewer it is no include (a library's section starts so).
// Neither takes its name from a continuation line.
Included includedBy(const std::string& whole, size_t at) {
  Included got;
  const std::string head = upperCase(whole.substr(at, 4));
  if (head != ".INC" && head != ".LIB") return got;
  size_t cut = whole.size();
  for (size_t i = 0; i < cut; ++i) {
    const char c = whole[i];
    if (c == ';' || (c == '/' && i + 1 < whole.size() && whole[i + 1] == '/') ||
        (c == '$' && i > 0 && (isBlank(whole[i - 1]) || whole[i - 1] == ',')))
      cut = i;
  }
  const std::string line = whole.substr(0, cut);
  size_t word = at;
  while (word < line.size() && !isBlank(line[word])) ++word;
  if (head == ".LIB") {
    std::vector<std::string> words;
    for (size_t i = word; i < line.size();) {
      const char c = line[i];
      if (isBlank(c) || c == '"' || c == '\'') {
        ++i;
        continue;
      }
      size_t end = i;
      while (end < line.size() && !isBlank(line[end]) && line[end] != '"' && line[end] != '\'')
        ++end;
      words.push_back(line.substr(i, end - i));
      i = end;
    }
    if (words.size() < 2) return got;
    got.kind = Included::NAMED;
    got.library = true;
    got.name = words[0];
    return got;
  }
  got.kind = Included::NO_NAME;
  size_t from = word;
  while (from < line.size() && isBlank(line[from])) ++from;
  if (from >= line.size()) return got;
  const char quote = line[from];
  size_t end = from;
  if (quote == '"' || quote == '\'') {
    end = line.find(quote, from + 1);
    if (end == std::string::npos) return got;
    ++from;
  } else {
    while (end < line.size() && !isBlank(line[end])) ++end;
  }
  if (end == from) return got;
  got.kind = Included::NAMED;
  got.name = line.substr(from, end - from);
  return got;
}

// The places ngspice looks for a file that a line names, in its order: "~/" in the home
// folder alone, an absolute path as it stands, any other name in the working directory, in
// NGSPICE_INPUT_DIR when that is set, then in the folder it is found from (that of the
// including file for .include; for .lib that of the unit the line was included into, the
// deck or a library file). ngspice takes the first that is there, whatever it is.
std::vector<std::string> placesOf(const std::string& name, const std::string& folder) {
  std::vector<std::string> places;
  if (name.compare(0, 2, "~/") == 0) {
    const char* home = getEnvVal("HOME", nullptr);
    if (home) places.push_back(std::string(home) + name.substr(1));
  } else if (name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':')) {
    places.push_back(name);
  } else {
    places.push_back(name);
    const char* input = getEnvVal("NGSPICE_INPUT_DIR", nullptr);
    if (input && *input) places.push_back(std::string(input) + "/" + name);
    if (!folder.empty()) places.push_back(folder + "/" + name);
  }
  return places;
}

// What a circuit file and the files it includes (.include, .inc, .lib) hold that ngspice runs
// as commands: a .control block and a "*#" line run any command, the shell and file writes
// among them, with the deck's values in reach (a listing shows them all). Lines are read, and
// files are found, as ngspice reads and finds them (see includedBy, placesOf).
class CircuitScan {
public:
  // What a scan found.
  enum Finding { NOTHING, COMMANDS, UNREADABLE, UNRESOLVED };

  // COMMANDS, UNREADABLE (with why), or UNRESOLVED, with what was found in found: an include
  // that names no file found where ngspice looks, which the scan cannot look through.
  Finding holdsControl(const std::string& path, std::string& found) {
    mCommands = true;
    mSeen.clear();
    mBytes = 0;
    return scan(path, 0, std::string(), found);
  }
  // UNREADABLE, with why in found, when the circuit's files, its includes with it, are not
  // what the simulator can read in bounded time: one that is no regular file (a FIFO it would
  // wait on for good, a device it would read without end), beyond the bound together, or more
  // files or levels than are looked through. An include of a file that is not there is passed
  // over: ngspice stops on it.
  bool unreadable(const std::string& path, std::string& found) {
    mCommands = false;
    mSeen.clear();
    mBytes = 0;
    return scan(path, 0, std::string(), found) != NOTHING;
  }

private:
  // Looks through the file and what it includes; unit is the folder its .lib lines are found
  // from. The circuit is the deck's include, and the deck's folder holds only the stage's own
  // files (a deck fed on standard input has the working directory, looked in first anyway),
  // so the circuit's is empty.
  Finding scan(const std::string& path, int depth, const std::string& unit, std::string& found) {
    const std::string full = TFileUtil::getFullPath(path) + '\n' + unit;
    if (std::find(mSeen.begin(), mSeen.end(), full) != mSeen.end()) return NOTHING;
    if (mSeen.size() >= kMaxCircuitFiles || depth > kMaxIncludeDepth) {
      found = "it includes more than " + std::to_string(kMaxCircuitFiles) +
              " files, or more than " + std::to_string(kMaxIncludeDepth) +
              " levels deep, which are not looked through";
      return UNREADABLE;
    }
    mSeen.push_back(full);
    TInputFile in;
    const TInputFile::State state = in.open(path, kCircuitLimit - mBytes, true);
    if (state != TInputFile::READY) {
      found = "the file " + path + " " +
              (state == TInputFile::TOO_LARGE ? std::string("takes the circuit past ") +
                                                    std::to_string(kCircuitLimit) + " bytes"
                                              : TFileUtil::stateText(state)) +
              ", so it cannot be looked through";
      return UNREADABLE;
    }
    mBytes += in.size();
    const std::string folder = TFileUtil::getFileRoot(path);
    std::string raw;
    bool saving = false;  // within a .save statement and its continuation lines
    for (long number = 1; std::getline(in, raw); ++number) {
      const std::string line = ngspiceLine(raw);
      size_t at = 0;
      while (at < line.size() && static_cast<unsigned char>(line[at]) <= ' ') ++at;
      std::string head = line.substr(at, 8);
      for (char& c : head)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      // A statement goes on in lines that begin with '+'; a comment or an empty line between
      // them is passed over.
      const char first = head.empty() ? '*' : head[0];
      if (first != '+' && first != '*') saving = head.compare(0, 5, ".save") == 0;
      // A device's parameter saved as a vector goes into the simulator's output file.
      const bool savesParameter =
          saving && first != '*' && line.find('@', at) != std::string::npos;
      const char* const what =
          head.compare(0, 8, ".control") == 0 ? "a .control block"
          : head.compare(0, 2, "*#") == 0     ? "a control line (*#)"
          : savesParameter ? "a .save of a device parameter (@), which writes its value into "
                             "the simulator's output,"
                           : nullptr;
      if (what && mCommands) {
        found = std::string(what) + " at line " + std::to_string(number) + " of " + path;
        return COMMANDS;
      }
      const Included inc = includedBy(line, at);
      if (inc.kind == Included::NONE) continue;
      const std::string where = "line " + std::to_string(number) + " of " + path;
      if (inc.kind == Included::NO_NAME) {
        if (!mCommands) continue;
        found = where + " is an include line that names no file ngspice would read";
        return UNRESOLVED;
      }
      // The first place that holds anything: ngspice reads no further. Found in the working
      // directory when that is the folder it is found from too, it is named from there.
      const std::string& from = inc.library ? unit : folder;
      const std::vector<std::string> places = placesOf(inc.name, from);
      std::string named;
      for (const std::string& place : places)
        if (TInputFile::inspect(place) != TInputFile::MISSING) {
          named = place;
          break;
        }
      const std::string beside = from + "/" + inc.name;
      if (!named.empty() && !from.empty() && places.back() == beside && named != beside &&
          TFileUtil::getFullPath(named) == TFileUtil::getFullPath(beside))
        named = beside;
      if (named.empty()) {
        if (!mCommands) continue;
        found = "the file " + inc.name + " that " + where +
                " includes is not where ngspice looks for it";
        return UNRESOLVED;
      }
      const Finding inner =
          scan(named, depth + 1, inc.library ? TFileUtil::getFileRoot(named) : unit, found);
      if (inner != NOTHING) return inner;
    }
    if (in.state() != TInputFile::READY) {
      found = "the file " + path + " " + TFileUtil::stateText(in.state()) +
              ", so it cannot be looked through";
      return UNREADABLE;
    }
    return NOTHING;
  }

  std::vector<std::string> mSeen;
  std::streamoff mBytes = 0;
  bool mCommands = true;  // control commands count as found, and so do includes not found
};

}  // namespace

const char* const TSpice::KEPT_MARK = "KRVAMISPC.kept";

TSpice::TSpice()
    : TSubStage("SPICE", "SPICE", NUM_KEYS, nullptr) {}

TSpice::TSpice(const std::string& instName, const TAMIParam* tree, TAMIModel* owner)
    : TSubStage("SPICE", instName, NUM_KEYS, owner) {
  initialize(tree);
}

TSpice::~TSpice() {
  try {
    if (mWorkDir.empty()) return;
    if (isEnvSet(kKeepEnv)) {
      // Marked while still locked, so that no instance clears it in between.
      if (mLock.held()) mLock.createEntry(KEPT_MARK);
      return;
    }
    // The folder is this instance's alone; of what is in it, only the deck and what the
    // simulator wrote beside it (all named after the base name) are removed, through the held
    // folder where it is locked, so that nothing at those names is followed.
    TFileUtil::StrList names;
    const std::string prefix = mBaseName + ".";
    if (mLock.held()) {
      mLock.listEntries(names);
      for (const std::string& name : names)
        if (name.compare(0, prefix.size(), prefix) == 0) mLock.removeEntry(name);
      mLock.removeFolder();
    } else {
      TFileUtil::dirFiles(mWorkDir, names);
      for (const std::string& name : names)
        if (name.compare(0, prefix.size(), prefix) == 0)
          TFileSys::removeFile(mWorkDir + "/" + name);
      TFileSys::removeDir(mWorkDir);
    }
  } catch (...) {
  }
}

TSubStage* TSpice::clone(const std::string& instName, const TAMIParam* tree,
                         TAMIModel* owner) const {
  return new TSpice(instName, tree, owner);
}

// Runs only when a value was refused: the model's set-up then fails with the reason in msg.
bool TSpice::setup() {
  const bool refusedKey = refused();
  const bool refusedFile = fileRefused();
  const bool refusedMissing = missingRefused();
  const bool refusedPath = pathRefused();
  // (A deck of sealed values names its table where the circuit's files are refused.)
  mSetupRefused = refusedKey || refusedFile || refusedMissing || refusedPath ||
                  sealedRefused(true) || circuitRefused();
  return !mSetupRefused;
}

std::vector<int> TSpice::sealedKeys() const {
  std::vector<int> keys;
  if (secretSource().empty()) return keys;
  for (int key = 0; key < NUM_KEYS; ++key)
    if (!mGiven[key] && !mCfgVals[key].empty()) keys.push_back(key);
  return keys;
}

std::vector<int> TSpice::sealedDeckKeys() const {
  std::vector<int> keys = sealedKeys();
  keys.erase(std::remove(keys.begin(), keys.end(), static_cast<int>(EXE_FILE)), keys.end());
  return keys;
}

bool TSpice::deckSealed() const { return !sealedDeckKeys().empty(); }

std::string TSpice::sealedWhat(const std::vector<int>& keys) const {
  std::string names;
  for (size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) names += i + 1 < keys.size() ? ", " : " and ";
    names += mCfgKeys[keys[i]];
  }
  return names + (keys.size() > 1 ? " come" : " comes") + " from the encrypted table " +
         secretSource();
}

bool TSpice::sealedRefused(bool announce) const {
  const std::vector<int> keys = sealedDeckKeys();
  if (keys.empty()) return false;
  if (mIsHspice) {
    for (int key : keys)
      logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                       mCfgKeys[key].c_str());
    logError(mInstName + ": " + sealedWhat(keys) +
             ", and HSPICE reads its deck only from a file, and lists it; no deck is written");
    return true;
  }
  // Looked through for every deck: the circuit may change between blocks.
  std::string found;
  const CircuitScan::Finding finding = CircuitScan().holdsControl(mCfgVals[CKT_FILE], found);
  if (finding != CircuitScan::NOTHING) {
    for (int key : keys)
      logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                       mCfgKeys[key].c_str());
    // A file the scan cannot find may still be one ngspice reads (it found another name).
    const std::string why =
        finding == CircuitScan::UNRESOLVED
            ? " includes what is not looked through for ngspice control commands, which would "
              "see the deck and may write it to a file: "
            : " holds ngspice control commands, which would see the deck and may write it to a "
              "file: ";
    logError(mInstName + ": " + sealedWhat(keys) + ", and the circuit " + mCfgVals[CKT_FILE] +
             why + found + "; no deck is written");
    return true;
  }
  if (!announce) return false;
  // The deck's file is a documented place to look, and the keep switch asks for it.
  const bool keep = isEnvSet(kKeepEnv);
  logger()->logMsg(keep ? TLogger::WARNING : TLogger::INFO,
                   TAMIMessage::getMsg(TAMIMessage::MSG_TEXT),
                   (mInstName + ": the deck " + mBaseName + ".sp is not written: " +
                    sealedWhat(keys) +
                    "; the simulator reads it from its standard input, and its own output is "
                    "not shown" +
                    (keep ? std::string("; ") + kKeepEnv + " keeps its output file alone" : ""))
                       .c_str());
  return false;
}

// The circuit, its subcircuit name and the simulator that every block needs and the string does
// not give (or names a file that is not there).
std::vector<int> TSpice::missingKeys() const {
  std::vector<int> keys;
  for (int key : {CKT_FILE, SUB_NAME, EXE_FILE}) {
    const std::string& value = mCfgVals[key];
    if (value.empty() ||
        (key != SUB_NAME && TFileUtil::inputState(value) == TInputFile::MISSING))
      keys.push_back(key);
  }
  return keys;
}

bool TSpice::missingRefused() const {
  const std::vector<int> keys = missingKeys();
  for (int key : keys) {
    const std::string& value = mCfgVals[key];
    const std::string what =
        value.empty() ? std::string(" is not set") : ": the file " + value + " does not exist";
    logError(mInstName + ": " + mCfgKeys[key] + what + "; no block can be simulated");
  }
  return !keys.empty();
}

bool TSpice::fileRefused() const {
  if (mBadFile < 0) return false;
  logError(mInstName + ": " +
           TFileUtil::refusalText(mCfgKeys[mBadFile], mCfgVals[mBadFile], mBadState,
                                  mBadFile == CKT_FILE ? kCircuitLimit : -1) +
           "; no deck is written");
  return true;
}

bool TSpice::pathRefused() const {
  if (mBadPath.empty()) return false;
  logError(mInstName + ": " + mCfgKeys[CKT_FILE] + ": the circuit's path " + mCfgVals[CKT_FILE] +
           " holds " + mBadPath + "; no deck is written");
  return true;
}

bool TSpice::circuitRefused() const {
  if (mBadIncludes.empty()) return false;
  logError(mInstName + ": " + mCfgKeys[CKT_FILE] + ": the circuit " + mCfgVals[CKT_FILE] +
           " cannot be handed to the simulator: " + mBadIncludes + "; no deck is written");
  return true;
}

bool TSpice::refused() const {
  if (mBadKey < 0) return false;
  logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                   mCfgKeys[mBadKey].c_str());
  logError(mInstName + ": the value of " + mCfgKeys[mBadKey] +
           " holds a line break or another control character; no deck is written");
  return true;
}

bool TSpice::reset() { return true; }

const TKeyTable& TSpice::keyTable() { return kTable; }

bool TSpice::initialize(const TAMIParam* tree) {
  nameKeys(kTable);
  for (int i = 0; i < NUM_KEYS; ++i) mGiven[i] = readValue(tree, i, AS_IS);

  mParmText.clear();
  if (!mCfgVals[PARM_VAL].empty()) {
    TTextUtil::StrList items;
    TTextUtil::parseTxtLine(mCfgVals[PARM_VAL], items, ",", true);
    for (const std::string& item : items) mParmText += " " + item;
  }

  if (mCfgVals[SUB_NAME].empty())
    logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                     mCfgKeys[SUB_NAME].c_str());

  // A FIFO would block: the executable is tested from its status, the circuit opened without
  // waiting, and only what it includes is read, through files opened so too.
  mBadFile = -1;
  mBadIncludes.clear();
  mBadPath = unquotable(mCfgVals[CKT_FILE]);
  mExePath.clear();
  mIsHspice = false;
  const std::string& exe = mCfgVals[EXE_FILE];
  if (!exe.empty()) {
    const TInputFile::State state = TFileUtil::inputState(exe);
    if (state == TInputFile::READY) {
      mExePath = exe;
      mIsHspice = upperCase(exe).find("HSPICE") != std::string::npos;
    } else if (state == TInputFile::MISSING) {
      logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_FILE_MISSING),
                       exe.c_str());
    } else {
      mBadFile = EXE_FILE;
      mBadState = state;
    }
  }

  mCktFolder.clear();
  const std::string& ckt = mCfgVals[CKT_FILE];
  if (ckt.empty()) {
    logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                     mCfgKeys[CKT_FILE].c_str());
  } else {
    // Opened, without a byte read: a /proc file shows no size and reads without end.
    const TInputFile::State state = TFileUtil::openState(ckt, kCircuitLimit);
    if (state == TInputFile::READY) {
      mCktFolder = TFileUtil::getFileRoot(ckt);
      // The files it includes too, looked through once here: the set-up says why (msg does
      // not collect yet).
      std::string found;
      if (CircuitScan().unreadable(ckt, found)) mBadIncludes = found;
    } else if (state == TInputFile::MISSING) {
      logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_FILE_MISSING),
                       ckt.c_str());
    } else if (mBadFile < 0) {
      mBadFile = CKT_FILE;
      mBadState = state;
    }
  }

  // What reaches the deck or the command line, the parameter list as the instance line gets it.
  mBadKey = -1;
  const std::string* const used[NUM_KEYS] = {&mParmText, &mCfgVals[CKT_FILE], &mCfgVals[SUB_NAME],
                                             &mCfgVals[EXE_FILE]};
  for (int i = 0; i < NUM_KEYS && mBadKey < 0; ++i)
    if (hasControlChar(*used[i])) mBadKey = i;

  // Nothing to prepare: the model calls setup only to hear of a refused or missing value (the
  // lines above come before msg collects), or to look again at values a preset table gave,
  // which are known to come from an encrypted one only after this.
  bool allGiven = true;
  for (int i = 0; i < NUM_KEYS; ++i) allGiven = allGiven && (mGiven[i] || mCfgVals[i].empty());
  mIsSetup = mBadKey < 0 && mBadFile < 0 && mBadIncludes.empty() && mBadPath.empty() &&
             missingKeys().empty() && allGiven;
  return true;
}

std::string TSpice::workPath(const std::string& ext) const {
  if (mWorkDir.empty()) return std::string();
  return mWorkDir + "/" + mBaseName + ext;
}

// Instances of one circuit, in threads or processes of their own, each write their deck and
// read their output in a folder no other instance uses: fixed names in the circuit's folder
// would have them overwrite and delete each other's files, and read each other's results.
bool TSpice::makeWorkFolder() {
  if (!mWorkDir.empty()) return true;
  // The circuit's folder comes without a trailing separator. One whose path came from an
  // encrypted table is not used: every path and command line naming a working file would show
  // it.
  const std::vector<int> sealed = sealedKeys();
  const bool cktSealed = std::find(sealed.begin(), sealed.end(), static_cast<int>(CKT_FILE)) !=
                         sealed.end();
  std::string folder = mCktFolder.empty() || cktSealed ? std::string(".") : mCktFolder;
  const char last = folder[folder.size() - 1];
  const std::string parent = folder + (last == '/' || last == '\\' ? "" : "/");
  removeDeadFolders(parent);
  for (int attempt = 0; attempt < kFolderTries; ++attempt) {
    std::string templ = parent + mBaseName + ".XXXXXX";
    if (!TFileSys::makeTempDir(templ)) break;
    // Until it is locked, another instance's clearing may take the new folder for a dead one's
    // and remove it: then it is not the one locked, and the next try makes another.
    const TDirLock::Outcome got = mLock.acquire(templ);
    if (got == TDirLock::LOCKED && mLock.holdsPath()) {
      mWorkDir = templ;
      return true;
    }
    mLock.release();
    // A file system without locks: the folder is used as it is, and no clearing can take it.
    if (got == TDirLock::NOT_LOCKABLE && TFileSys::isDirEntry(templ)) {
      mWorkDir = templ;
      return true;
    }
  }
  logError(mInstName + ": no folder for the working files can be made in " + folder +
           "; no deck is written");
  return false;
}

bool TSpice::isWorkFolderName(const std::string& name) const {
  const size_t head = mBaseName.size() + 1;
  if (name.size() != head + 6 || name.compare(0, mBaseName.size(), mBaseName) != 0 ||
      name[mBaseName.size()] != '.')
    return false;
  for (size_t i = head; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  }
  return true;
}

// A folder whose lock can be taken has no live instance: its own died without removing it (a
// killed process). Only what the stage itself names is removed, through the locked folder, so
// that no link is followed; a folder holding anything else stays, and so do a kept one and one
// of another user (whose instance may have died, but whose files are not this user's to take).
void TSpice::removeDeadFolders(const std::string& parent) const {
  if (isEnvSet(kKeepEnv)) return;
  std::vector<std::string> names;
  if (!TFileSys::listDir(parent, names)) return;
  const std::string prefix = mBaseName + ".";
  for (const std::string& name : names) {
    if (!isWorkFolderName(name)) continue;
    TDirLock dead;
    if (dead.acquire(parent + name) != TDirLock::LOCKED || !dead.holdsPath() ||
        !dead.ownedByUser())
      continue;
    std::vector<std::string> entries;
    if (!dead.listEntries(entries) ||
        std::find(entries.begin(), entries.end(), KEPT_MARK) != entries.end())
      continue;
    for (const std::string& entry : entries)
      if (entry.compare(0, prefix.size(), prefix) == 0) dead.removeEntry(entry);
    dead.removeFolder();
  }
}

bool TSpice::isShellSafe(const std::string& text) {
  if (text.empty()) return false;
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 0x80) continue;  // bytes of multi-byte file names
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) continue;
    switch (c) {
      case ' ': case '_': case '.': case '/': case '\\': case '-': case '+': case ',':
      case ':': case '=': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

void TSpice::logStatus(const char* step, bool ok) const {
  logger()->logMsg(TLogger::INFO, TAMIMessage::getMsg(TAMIMessage::MSG_STATUS_AFTER), step,
                   ok ? "OK" : "Failed");
}

bool TSpice::calcTDResp(double* samples, int count, double*) {
  if (!samples || count <= 0) return true;  // nothing to simulate
  std::string deck, out;
  bool ok = genSpice(samples, count, deck);
  logStatus("GenSpice", ok);
  ok = simulate(deck, out) && ok;
  logStatus("Simulate", ok);
  std::vector<double> result(samples, samples + count);
  ok = readWvfm(result.data(), count, out) && ok;
  logStatus("ReadWvfm", ok);
  if (ok) std::copy(result.begin(), result.end(), samples);
  return ok;
}

bool TSpice::genSpice(const double* samples, int count, std::string& deckPath) {
  deckPath.clear();
  mFedDeck.clear();
  if (!samples || count <= 0 || mSetupRefused || refused() || fileRefused() || pathRefused() ||
      sealedRefused(false))
    return false;
  const double dt = getSampInt();
  if (!(dt > 0.0) || !std::isfinite(dt)) {
    logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                     "MDL_SAMP_INT");
    return false;
  }
  for (int i = 0; i < count; ++i)
    if (!std::isfinite(samples[i])) {
      logError(mInstName + ": sample " + std::to_string(i) +
               " of the block is not a finite number; no deck is written");
      return false;
    }

  // The last value is held for one more interval, so the transient runs to (n + 1) dt. Values
  // in the stream's default format, as stringify writes them.
  std::ostringstream pts;
  pts.imbue(std::locale::classic());
  for (int i = 0; i <= count; ++i) {
    const double value = samples[i < count ? i : count - 1];
    pts << "+ " << std::setprecision(15) << static_cast<double>(i) * dt << ' '
        << std::setprecision(6) << value;
    if (i < count) pts << '\n';
  }
  const std::string points = pts.str();

  const std::string values[7] = {timeText(dt),
                                 timeText(static_cast<double>(count + 1) * dt),
                                 includeText(mCfgVals[CKT_FILE]),
                                 mCfgVals[SUB_NAME],
                                 mParmText,
                                 mIsHspice ? ".OPTION INTERP=1" : "",
                                 points};
  static const char* const marks[7] = {"$SIMSTEP", "$SIMTIME", "$CKTFILE", "$MDLNAME",
                                       "$PARMVAL", "$XTAINFO", "$INPDATA"};
  TTextUtil::StrList lines;
  TTextUtil::parseTxtLine(SpcTmpl, lines, "\n", true);
  std::string text;
  for (std::string line : lines) {
    for (int k = 0; k < 7; ++k) line = TTextUtil::replaceText(line, marks[k], values[k]);
    text += line;
    text += '\n';
  }
  TTextUtil::parseTxtLine(text, lines, "\n", true);
  text.clear();
  for (const std::string& line : lines) {
    if (line.empty()) continue;
    text += line;
    text += '\n';
  }

  // The simulator's output goes to the working folder in either case.
  if (!makeWorkFolder()) return false;
  if (deckSealed()) {
    mFedDeck.swap(text);
    return true;
  }
  // Written beside the deck and moved over it, so a link planted at the deck's name is
  // replaced, never followed.
  const std::string path = workPath(".sp");
  TAtomicFile deck(path, true);
  if (deck.open()) deck.stream() << text;
  if (!deck.commit()) {
    logError(mInstName + ": the deck " + path + " cannot be written: " + deck.error());
    return false;
  }
  deckPath = path;
  return true;
}

bool TSpice::simulate(const std::string& deckPath, std::string& outPath) {
  // The deck held in memory goes with this call, whatever happens to it.
  std::string fed;
  fed.swap(mFedDeck);
  outPath = workPath(mIsHspice ? ".tr0" : ".raw");
  if (outPath.empty()) return false;  // no working folder: genSpice has said why
  TFileSys::removeFile(outPath);
  if (TFileUtil::exists(outPath)) {
    logError(mInstName + ": the earlier simulator output " + outPath + " cannot be removed");
    return false;
  }
  if (deckPath.empty() && fed.empty()) return false;  // genSpice has said why
  if (mExePath.empty()) {
    logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                     mCfgKeys[EXE_FILE].c_str());
    return false;
  }
  if (fed.empty()) {
    logger()->logMsg(TLogger::INFO, TAMIMessage::getMsg(TAMIMessage::MSG_START_SIM),
                     deckPath.c_str());
    const std::string target = mIsHspice ? workPath("") : outPath;
    const int ran =
        simSpice(mExePath.c_str(), deckPath.c_str(), target.c_str(), mIsHspice ? 1 : 0);
    logger()->logMsg(TLogger::INFO, TAMIMessage::getMsg(TAMIMessage::MSG_DONE_SIM),
                     deckPath.c_str());
    return ran == 1;
  }

  // Never HSPICE here (refused in genSpice). The simulator's own output repeats deck lines
  // when it finds fault with them, so it is discarded.
  std::string command;
  const std::string* bad = nullptr;
  if (!commandLine(mExePath, std::string(), outPath, false, true, command, bad)) {
    logCommandRefused(bad);
    return false;
  }
  const std::string where = "the deck of " + mInstName + " on the simulator's standard input";
  logger()->logMsg(TLogger::INFO, TAMIMessage::getMsg(TAMIMessage::MSG_START_SIM), where.c_str());
  const int status = TProcess::runShellFed(command, fed, true);
  logger()->logMsg(TLogger::INFO, TAMIMessage::getMsg(TAMIMessage::MSG_DONE_SIM), where.c_str());
  if (status != 0) {
    logError("The simulator " + mExePath + " ended with status " + std::to_string(status) +
             " (its output is not shown: the deck holds values of an encrypted table)");
    return false;
  }
  return true;
}

bool TSpice::readWvfm(double* samples, int count, const std::string& outPath) {
  if (!samples || count <= 0 || outPath.empty()) return false;  // an earlier step said why
  if (TFileUtil::inputState(outPath) == TInputFile::MISSING) {
    logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_FILE_MISSING),
                     outPath.c_str());
    return false;
  }
  std::unique_ptr<TWfmReader<double*> > reader;
  if (mIsHspice)
    reader.reset(new TTr0Reader(nullptr));
  else
    reader.reset(new TRawReader(nullptr));
  const std::string unusable = mInstName + ": the simulator output " + outPath + " ";
  if (!reader->parseData(outPath) || reader->mSigNames.empty() || reader->mYData.empty() ||
      !reader->mXData || reader->mNumPnts < 2) {
    logError(unusable + "cannot be read");
    return false;
  }

  // The subcircuit's output: the probed VOUT (HSPICE, Quenta), else the difference of the
  // output nodes (ngspice ignores the probes and lists the input nodes first), else the first
  // signal.
  const size_t numSigs = std::min(reader->mSigNames.size(), reader->mYData.size());
  int vout = -1, outp = -1, outn = -1;
  for (size_t k = 0; k < numSigs; ++k) {
    std::string name = reader->mSigNames[k];
    trimSpace(name);
    if (vout < 0 && sameNoCase(name, "vout")) vout = static_cast<int>(k);
    if (outp < 0 && sameNoCase(name, "v(outp)")) outp = static_cast<int>(k);
    if (outn < 0 && sameNoCase(name, "v(outn)")) outn = static_cast<int>(k);
  }
  const size_t points = static_cast<size_t>(reader->mNumPnts);
  const double* first = reader->mYData[vout >= 0 ? vout : (outp >= 0 && outn >= 0 ? outp : 0)];
  const double* minus = vout < 0 && outp >= 0 && outn >= 0 ? reader->mYData[outn] : nullptr;
  if (!first || (vout < 0 && outp >= 0 && outn >= 0 && !minus)) {
    logError(unusable + "holds no values");
    return false;
  }

  // Equal times are kept once; times going back or values that are not finite make the output
  // unusable.
  std::vector<double> x, y;
  x.reserve(points);
  y.reserve(points);
  for (size_t i = 0; i < points; ++i) {
    const double t = reader->mXData[i];
    const double value = minus ? first[i] - minus[i] : first[i];
    if (!std::isfinite(t) || !std::isfinite(value)) {
      logError(unusable + "holds values that are not finite");
      return false;
    }
    if (!x.empty() && t <= x.back()) {
      if (t == x.back()) continue;
      logError(unusable + "has times that do not increase");
      return false;
    }
    x.push_back(t);
    y.push_back(value);
  }
  const double dt = getSampInt();
  const double end = static_cast<double>(count - 1) * dt;
  const double slack = 1e-3 * dt;
  if (x.size() < 2 || x.front() > slack || x.back() < end - slack) {
    logError(unusable + "does not cover the block's " + std::to_string(count) + " samples");
    return false;
  }

  // The block's sample times, within the transient's span, then its values there.
  std::vector<double> result(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) result[i] = static_cast<double>(i) * dt;
  if (TGslUtil::interpLinear(x.data(), y.data(), x.size(), result.data(), result.data(),
                             result.size(), true) != TGslUtil::INTERP_OK) {
    logError(unusable + "cannot be interpolated");
    return false;
  }
  if (count > 1) result[0] = result[1];
  std::copy(result.begin(), result.end(), samples);
  return true;
}

}  // namespace KRV

extern "C" {

int simSpice(const char* exe, const char* deck, const char* out, int hspice) {
  using namespace KRV;
  try {
    if (!exe || !deck || !out) return 0;
    const std::string exeText(exe), deckText(deck), outText(out);
    std::string command;
    const std::string* bad = nullptr;
    if (!commandLine(exeText, deckText, outText, hspice != 0, false, command, bad)) {
      logCommandRefused(bad);
      return 0;
    }
    const int status = TProcess::runShell(command);
    if (status != 0) {
      logError("The simulator " + exeText + " ended with status " + std::to_string(status));
      return 0;
    }
    return 1;
  } catch (...) {
    return 0;
  }
}

int ng_exit(int status, int, int, int, void*) { return status; }

}  // extern "C"
