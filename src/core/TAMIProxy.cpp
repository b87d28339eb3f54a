#include "TAMIProxy.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <new>
#include <sstream>

#include "TAMIMessage.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TDouble.h"
#include "TDynLib.h"
#include "TEnv.h"
#include "TException.h"
#include "TFileSys.h"
#include "TFileUtil.h"
#include "TLogger.h"
#include "TPlatform.h"
#include "TProcess.h"
#include "TTextUtil.h"
#include "TThreadList.h"

namespace KRV {

KRV_REGISTER_STAGE(TAMIProxy, "PROXY");

const char* const TAMIProxy::sNULLSTR = "NULL";

namespace {

constexpr char kNoRecord[] = "no record";
constexpr char kNoCommand[] = "no command";
constexpr char kNoReadBack[] = "no read-back";
constexpr char kNotForwarded[] =
    "for AMI_Resolve and AMI_Resolve_Close, which the library's entry points do not forward to "
    "the proxy: not used";

constexpr TKeyTable::Key kKeys[] = {
    TKeyTable::text("KORVEL_PROXY_LIBID", "Proxy library name", "a plain file name")
        .when("the model's name (in a chain, the stage's)")
        .about("the library id; the generated configuration file is named after it"),
    TKeyTable::text("KORVEL_PROXY_CONFG", "Proxy's config. file to read from or save to",
                    "a file")
        .when("none: the values of the string and the environment")
        .about("a configuration file whose values replace the gathered ones (a key it does not "
               "hold becomes empty) and bind the library; one that cannot be read, or holds "
               "none of the keys, is refused"),
    TKeyTable::text("KRVPROXY_FILE_LOGS", "Save log messages to file", "a file")
        .when("no log file")
        .about("the process's log goes there from then on"),
    TKeyTable::text("KRVPROXY_LOAD_LIBS", "IBIS-AMI .dll/.so to call", "a file")
        .when("no library: the calls are only recorded, replayed and handed to commands")
        .about("the IBIS-AMI library the proxy wraps, which must export AMI_Init; given, it "
               "makes the whole model a proxy; a chain's proxy stage that does not find it as "
               "named looks for its file name in the library's folder (MDL_DLL_PATH)"),
    TKeyTable::text("KRVPROXY_INIT_SAVE", "File to save to before calling user's AMI_Init",
                    "a file")
        .when(kNoRecord)
        .about("a record of each AMI_Init's arguments, numbered by call (in.txt: in_0.txt); "
               "the library's results follow in in_0_AFTERAPI.txt"),
    TKeyTable::text("KRVPROXY_INIT_CALL", "User's external AMI_Init script to call",
                    "a shell command")
        .when(kNoCommand)
        .about("run after each AMI_Init (CMD /C before a name that ends in .BAT); the record "
               "after the call is then named after KRVPROXY_INIT_LOAD"),
    TKeyTable::text("KRVPROXY_INIT_LOAD", "File to read from after calling user's AMI_Init",
                    "a file")
        .when(kNoReadBack)
        .about("a record read back after each AMI_Init, numbered by call, into the impulse "
               "matrix, AMI_parameters_out and msg; a missing one falls back to the record "
               "after the call"),
    TKeyTable::text("KRVPROXY_GWAV_SAVE", "File to save to before calling user's AMI_GetWave",
                    "a file")
        .when(kNoRecord)
        .about("as KRVPROXY_INIT_SAVE, for each AMI_GetWave"),
    TKeyTable::text("KRVPROXY_GWAV_CALL", "User's external AMI_GetWave script to call",
                    "a shell command")
        .when(kNoCommand)
        .about("as KRVPROXY_INIT_CALL, after each AMI_GetWave"),
    TKeyTable::text("KRVPROXY_GWAV_LOAD", "File to read from after calling user's AMI_GetWave",
                    "a file")
        .when(kNoReadBack)
        .about("as KRVPROXY_INIT_LOAD, into the block, the clock times and AMI_parameters_out"),
    TKeyTable::text("KRVPROXY_FINI_CALL", "User's external AMI_Close script to call",
                    "a shell command")
        .when(kNoCommand)
        .about("run when the proxy is closed"),
    TKeyTable::text("KRVPROXY_RSOV_SAVE", "File to save to before calling user's AMI_Resolve",
                    "a file")
        .about(kNotForwarded),
    TKeyTable::text("KRVPROXY_RSOV_CALL", "User's external AMI_Resolve script to call",
                    "a shell command")
        .about(kNotForwarded),
    TKeyTable::text("KRVPROXY_RSOV_LOAD", "File to read from after calling user's AMI_Resolve",
                    "a file")
        .about(kNotForwarded),
    TKeyTable::text("KRVPROXY_RCOL_CALL", "User's external AMI_Resolve_Close script to call",
                    "a shell command")
        .about(kNotForwarded),
    TKeyTable::text("KRVPROXY_PATN_OSID", "Automatically replace this pattern to OS-BIT string",
                    "a text")
        .when("none")
        .about("each occurrence in KRVPROXY_LOAD_LIBS becomes LX64.so on Linux, WIN64.dll or "
               "WIN32.dll on Windows"),
    TKeyTable::text("KRVPROXY_REM_PARAM", "Remove these parameter keys before passing down",
                    "names parted by ;")
        .when("none")
        .about("parameters stripped, beside the proxy's own keys, from the string the wrapped "
               "library gets"),
    TKeyTable::flag("KRVPROXY_GEN_CONFG", "Generate config. file for future loading", "F")
        .about("writes every key's value to the library id's .cfg file, when "
               "KORVEL_PROXY_CONFG names no file to read"),
};
constexpr TKeyTable kTable("PROXY", kKeys);
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == TAMIProxy::NUM_PROXYCFG, "one entry a key");

// The key that makes the whole model a proxy without being one of its values.
constexpr TKeyTable::Key kTypeKeys[] = {
    TKeyTable::text("IBISAMI_PROXY_TYPE", "Make the model a proxy", "any value")
        .when("a chain, unless KRVPROXY_LOAD_LIBS is given")
        .about("given, with any value, makes the whole model a proxy, as KRVPROXY_LOAD_LIBS "
               "does; its value is not read, and it is stripped from the string the wrapped "
               "library gets"),
};
constexpr TKeyTable kTypeTable("PROXY_TYPE", kTypeKeys);

}  // namespace

const TKeyTable& TAMIProxy::keyTable() { return kTable; }

const TKeyTable& TAMIProxy::typeKeyTable() { return kTypeTable; }

const int64_t TAMIProxy::LIBRARY_LIMIT = int64_t(2) << 30;

namespace {

const char* const AFTER_API = "_AFTERAPI";

TLogger* logger() { return TLogger::getInstance(); }

void logCat(TLogger::MsgLevel level, TAMIMessage::ID id, const std::string& arg) {
  logger()->logMsg(level, TAMIMessage::getMsg(id), arg.c_str());
}

void logText(TLogger::MsgLevel level, const std::string& text) {
  logCat(level, TAMIMessage::MSG_TEXT, text);
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The wrapped AMI_Init functions this copy of the library is forwarding to right now. A proxy
// set up inside one of those calls that would load one of them again closes a circle of
// libraries loading each other (the same library wrapped with the proxy keys coming from the
// environment, say), which would never end.
}  // namespace

template <>
std::vector<void*>*& TThreadList<void>::slot() {
  thread_local std::vector<void*>* list = nullptr;
  return list;
}

namespace {

// One list per thread: a circle runs within one thread.
TThreadList<void>& forwardTargets() {
  static TThreadList<void> targets;
  return targets;
}

class ForwardScope {
public:
  explicit ForwardScope(void* target) { forwardTargets().push_back(target); }
  ~ForwardScope() { forwardTargets().pop_back(); }
  ForwardScope(const ForwardScope&) = delete;
  ForwardScope& operator=(const ForwardScope&) = delete;
};

// A wrapped library that shares this one's logger (this same file wrapped again) attaches
// and detaches the logger's message stream for its own model; the proxy's stream must not
// be lost to it.
class StreamKeeper {
public:
  StreamKeeper() : mStream(logger()->getAMIStream()), mEcho(logger()->getEchoOut()) {}
  ~StreamKeeper() {
    logger()->setAMIStream(mStream);
    logger()->setEchoOut(mEcho);
  }
  StreamKeeper(const StreamKeeper&) = delete;
  StreamKeeper& operator=(const StreamKeeper&) = delete;

private:
  std::ostream* mStream;
  bool mEcho;
};

// ---- record read-back ----

enum SectionKind { BLOCK, NUMBER, TEXT };
struct Section {
  const char* header;
  SectionKind kind;
};

const Section INIT_SECTIONS[] = {{"# impulse_matrix", BLOCK},     {"# number_of_rows", NUMBER},
                                 {"# aggressors", NUMBER},        {"# sample_interval", NUMBER},
                                 {"# bit_time", NUMBER},          {"# AMI_parameters_in", TEXT},
                                 {"# AMI_parameters_out", TEXT},  {"# msg", TEXT}};
const Section GWAV_SECTIONS[] = {{"# wave", BLOCK},
                                 {"# wave_size", NUMBER},
                                 {"# clock_time", BLOCK},
                                 {"# AMI_parameters_out", TEXT}};
const Section RESV_SECTIONS[] = {{"# bit_time", NUMBER},
                                 {"# AMI_parameters_in", TEXT},
                                 {"# AMI_parameters_out", TEXT}};

bool isDataLine(const std::string& trimmedLine) {
  return !trimmedLine.empty() && trimmedLine[0] != '#';
}

// A record's lines, one list per section. A record that has its section headers (as written
// by this library) is read by them, so that an empty text or one of several lines keeps its
// place; a record of bare data lines is read by position: each data line starts the next
// section, and a block runs to the next empty or '#' line.
bool splitRecord(const std::vector<std::string>& lines, const Section* sections, int count,
                 std::vector<std::vector<std::string> >& parts, std::string& missing) {
  parts.assign(static_cast<size_t>(count), std::vector<std::string>());
  bool byHeader = false;
  for (const std::string& line : lines)
    if (trimmed(line) == sections[0].header) byHeader = true;

  if (byHeader) {
    std::vector<bool> seen(static_cast<size_t>(count), false);
    int current = -1;
    for (const std::string& line : lines) {
      const std::string t = trimmed(line);
      int header = -1;
      for (int k = 0; k < count; ++k)
        if (!seen[k] && t == sections[k].header) {
          header = k;
          break;
        }
      if (header >= 0) {
        seen[header] = true;
        current = header;
      } else if (current >= 0) {
        parts[current].push_back(line);
      }
    }
    for (int k = 0; k < count; ++k)
      if (!seen[k]) {
        missing = sections[k].header;
        return false;
      }
    return true;
  }

  size_t i = 0;
  for (int k = 0; k < count; ++k) {
    while (i < lines.size() && !isDataLine(trimmed(lines[i]))) ++i;
    if (i >= lines.size()) {
      missing = sections[k].header;
      return false;
    }
    if (sections[k].kind == BLOCK) {
      while (i < lines.size() && isDataLine(trimmed(lines[i]))) parts[k].push_back(lines[i++]);
    } else {
      parts[k].push_back(lines[i++]);
    }
  }
  return true;
}

// A number read from the start of the line; the writers print non-finite values as inf or
// nan, which read back as such. Anything else that is no number raises the line's text.
double readNumber(const std::string& line) {
  try {
    return TDouble::valueOf(line);
  } catch (const std::string&) {
    std::string t = trimmed(line);
    bool negative = !t.empty() && t[0] == '-';
    if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.erase(0, 1);
    const std::string word = upperCase(t.substr(0, 3));
    if (word == "NAN") return std::numeric_limits<double>::quiet_NaN();
    if (word == "INF") return negative ? -std::numeric_limits<double>::infinity()
                                       : std::numeric_limits<double>::infinity();
    throw;
  }
}

// At most limit values of a block section.
std::vector<double> readBlock(const std::vector<std::string>& part, long limit) {
  std::vector<double> values;
  for (const std::string& line : part) {
    if (static_cast<long>(values.size()) >= limit) break;
    const std::string t = trimmed(line);
    if (!isDataLine(t)) continue;
    values.push_back(readNumber(t));
  }
  return values;
}

std::string readText(const std::vector<std::string>& part) {
  std::string text;
  for (size_t i = 0; i < part.size(); ++i) {
    if (i) text += '\n';
    text += part[i];
  }
  return trimmed(text);
}

std::string firstData(const std::vector<std::string>& part) {
  for (const std::string& line : part) {
    const std::string t = trimmed(line);
    if (isDataLine(t)) return t;
  }
  return std::string();
}

// The bound of a record that holds the given number of values: a line per value, of far
// fewer bytes than this, and the texts.
std::streamoff recordLimit(long values) {
  const std::streamoff texts = std::streamoff(64) << 20;
  const std::streamoff most = std::numeric_limits<std::streamoff>::max() / 128;
  return texts + 64 * std::min<std::streamoff>(values > 0 ? values : 0, most);
}

// Reads the record's sections; false, with the reason logged (naming the key that asks for
// the read-back), when it cannot. Only a regular file within the bound is read.
bool readRecord(const std::string& name, const char* key, std::streamoff limit,
                const Section* sections, int count,
                std::vector<std::vector<std::string> >& parts) {
  const TInputFile::State state = TFileUtil::inputState(name, limit);
  if (state == TInputFile::MISSING) {
    logCat(TLogger::ERROR, TAMIMessage::MSG_FILE_MISSING, name);
    return false;
  }
  if (state != TInputFile::READY) {
    logText(TLogger::ERROR, TFileUtil::refusalText(key, name, state, limit));
    return false;
  }
  logCat(TLogger::INFO, TAMIMessage::MSG_LOAD_DATA, name);
  TInputFile in(name, limit, true);
  if (!in.is_open()) {
    logText(TLogger::ERROR, TFileUtil::refusalText(key, name, in.state(), limit));
    return false;
  }
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  if (in.bad()) {
    logText(TLogger::ERROR, "Record " + name + " cannot be read");
    return false;
  }
  bool any = false;
  for (const std::string& l : lines)
    if (!trimmed(l).empty()) any = true;
  if (!any) {
    // Nothing recorded: nothing to replace.
    parts.clear();
    return true;
  }
  std::string missing;
  if (!splitRecord(lines, sections, count, parts, missing)) {
    logText(TLogger::ERROR, "Record " + name + " ends before its section \"" + missing +
                                "\"; nothing is read back from it");
    return false;
  }
  return true;
}

}  // namespace

// ---- construction ----

TAMIProxy::TAMIProxy()
    : TSubStage("PROXY", "PROXY", NUM_PROXYCFG, nullptr),
      TAMIInterface("PROXY") {}

TAMIProxy::TAMIProxy(const std::string& instName, const TAMIParam*, TAMIModel* owner)
    : TSubStage("PROXY", instName, NUM_PROXYCFG, owner),
      TAMIInterface(instName) {
  initialize();
}

TAMIProxy::~TAMIProxy() {
  // Nothing may escape a destructor; a fatal line here has been written already.
  try {
    if (mInitCalled && mAMIHandle) closeInstance(mAMIHandle);
  } catch (TException* e) {
    delete e;
  } catch (...) {
  }
  mInitCalled = false;
  try {
    if (!mCfgVals[FINI_CALL].empty()) execute(FINI_CALL);
  } catch (TException* e) {
    delete e;
  } catch (...) {
  }
  unbind();
  std::free(mInitOutText);
  std::free(mInitMsgText);
  std::free(mGWavOutText);
  std::free(mResvOutText);
}

TSubStage* TAMIProxy::clone(const std::string& instName, const TAMIParam* tree,
                            TAMIModel* owner) const {
  return new TAMIProxy(instName, tree, owner);
}

bool TAMIProxy::initialize() {
  TCfgObject::initialize();
  // Not renamed by instance name: every proxy stage reads the same keys.
  mCfgKeys = kTable.names();
  mCfgDesc = kTable.descriptions();
  return true;
}

// A proxy stage in a non-linear chain never sees AMI_Init, so a bound library would get no
// instance of its own: refused here, where the message still reaches AMI_Init's msg.
bool TAMIProxy::setup() {
  if (mRefused) return false;  // said why when its parameters were read
  if (mOwner && mOwner->isNLTV() && (mAMIInit || mAMIGetWave)) {
    logText(TLogger::ERROR,
            "Proxy stage " + mInstName + " cannot forward to " + mCfgVals[LOAD_LIBS] +
                " in a non-linear chain: the chain runs no impulse response through its "
                "stages, so the library's AMI_Init is never called and its AMI_GetWave would "
                "have no instance to work on");
    return false;
  }
  return true;
}

bool TAMIProxy::reset() { return true; }

// ---- names and text ----

std::string TAMIProxy::insertTag(const std::string& name, const std::string& tag) {
  if (name.empty()) return name;
  const size_t sep = name.find_last_of("/\\");
  const size_t start = sep == std::string::npos ? 0 : sep + 1;
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < start) return name + tag;
  return name.substr(0, dot) + tag + name.substr(dot);
}

std::string TAMIProxy::numbered(const std::string& name, int number) {
  return insertTag(name, "_" + std::to_string(number));
}

std::string TAMIProxy::platformName() {
  const std::string tag = upperCase(TPlatform::tag());
  return tag + (tag.compare(0, 3, "WIN") == 0 ? ".dll" : ".so");
}

bool TAMIProxy::isPlainName(const std::string& name) {
  return name.find_first_of("/\\") == std::string::npos && name.find("..") == std::string::npos;
}

namespace {

// Index of the ')' that closes the group opened at open, passing over quoted text; npos when
// the group is not closed.
size_t groupEnd(const std::string& text, size_t open) {
  int depth = 0;
  bool quoted = false;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      if (--depth == 0) return i;
    }
  }
  return std::string::npos;
}

}  // namespace

std::string TAMIProxy::stripParams(const std::string& text, const std::vector<std::string>& names,
                                   std::vector<std::string>* unclosed) {
  std::vector<std::string> wanted;
  for (const std::string& n : names) {
    std::string u = upperCase(trimmed(n));
    if (!u.empty()) wanted.push_back(u);
  }
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') quoted = false;
      continue;
    }
    if (c == '"') {
      quoted = true;
      continue;
    }
    if (c == ')') {
      if (depth > 0) --depth;
      continue;
    }
    if (c != '(') continue;
    if (++depth == 1) continue;  // the root is the model, never a key
    size_t end = i + 1;
    while (end < text.size() && !isBlank(text[end]) && text[end] != '(' && text[end] != ')' &&
           text[end] != '"')
      ++end;
    const std::string name = upperCase(text.substr(i + 1, end - i - 1));
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) continue;
    const size_t close = groupEnd(text, i);
    if (close == std::string::npos) {
      if (unclosed) unclosed->push_back(text.substr(i + 1, end - i - 1));
      continue;
    }
    size_t start = i;
    while (start > copied && isBlank(text[start - 1])) --start;
    out.append(text, copied, start - copied);
    copied = close + 1;
    i = close;
    --depth;
  }
  out.append(text, copied, std::string::npos);
  return out;
}

std::vector<std::string> TAMIProxy::stripNames() const {
  std::vector<std::string> names;
  TTextUtil::StrList extra;
  TTextUtil::parseTxtLine(mCfgVals[REM_PARAM], extra, ";", true);
  for (const std::string& n : extra)
    if (!n.empty()) names.push_back(n);
  for (const TKeyTable::Key& key : kTypeTable) names.push_back(key.name);
  for (const TKeyTable::Key& key : kTable) names.push_back(key.name);
  return names;
}

char* TAMIProxy::privateParams(const char* text) {
  if (!text) return nullptr;
  // A copy handed back again (a chain passes its stages the text its proxies made).
  for (std::string& copy : mParamCopies)
    if (copy.c_str() == text) return &copy[0];
  return keepCopy(stripParams(text, stripNames()));
}

char* TAMIProxy::keepCopy(const std::string& stripped) {
  for (std::string& copy : mParamCopies)
    if (copy == stripped) return &copy[0];
  mParamCopies.push_back(stripped);
  return &mParamCopies.back()[0];
}

// ---- parameters and binding ----

void TAMIProxy::gatherValues(const TAMIParam* tree) {
  for (int i = 0; i < NUM_PROXYCFG; ++i) {
    if (tree) {
      if (TAMIParam::ParmNode* node = tree->getValue(kKeys[i].name, TAMIParam::STRING)) {
        mCfgVals[i] = node->value.strVal;
        continue;
      }
    }
    if (const char* env = TEnv::get(kKeys[i].name)) mCfgVals[i] = env;
  }
}

// The keys of a chain are those of the model (MDL_) and those that name one of its stages (FFE_
// for an FFE, _DSP_ inside AMI_DSP_STOP, CDR_ for the clock recovery of a DFE).
void TAMIProxy::warnChainNotRun(const TAMIParam& tree) const {
  const TAMIParam::ParmNode* chain = tree.getValue("MDL_SUB_MODS", TAMIParam::STRING);
  const TAMIParam::ParmNode* root = tree.getRoot();
  if (!chain || !root) return;
  std::string names = chain->value.strVal;
  std::replace(names.begin(), names.end(), ',', ' ');
  TTextUtil::StrList stages;
  TTextUtil::splitWords(names, stages);
  bool proxyStage = false, recovery = false;
  for (std::string& stage : stages) {
    stage = upperCase(stage);
    recovery = recovery || stage.compare(0, 3, "DFE") == 0;
    proxyStage = proxyStage || stage.compare(0, 5, "PROXY") == 0;
  }
  if (recovery) stages.push_back("CDR");
  // A CTLE's adaptation reads keys of the CTLE's name with CADP in place of CTLE (CTLE2:
  // CADP2_).
  for (size_t i = 0, n = stages.size(); i < n; ++i)
    if (stages[i].compare(0, 4, "CTLE") == 0) stages.push_back("CADP" + stages[i].substr(4));
  const std::vector<std::string> own = stripNames();
  std::vector<std::string> keys;
  std::vector<const TAMIParam::ParmNode*> pending(1, root);
  while (!pending.empty()) {
    const TAMIParam::ParmNode* node = pending.back();
    pending.pop_back();
    if (const TAMIParam::NodeList* children = node->children())
      pending.insert(pending.end(), children->rbegin(), children->rend());
    if (node == root) continue;
    // A key given without a value is a leaf named "(KEY".
    const std::string name = upperCase(node->name[0] == '(' ? node->name.substr(1) : node->name);
    bool ofChain = name.compare(0, 4, "MDL_") == 0;
    for (const std::string& stage : stages)
      ofChain = ofChain || name.compare(0, stage.size() + 1, stage + "_") == 0 ||
                name.find("_" + stage + "_") != std::string::npos;
    if (ofChain && std::find(own.begin(), own.end(), name) == own.end() &&
        std::find(keys.begin(), keys.end(), name) == keys.end())
      keys.push_back(name);
  }
  const std::string& library = mCfgVals[LOAD_LIBS];
  std::string text = std::string(tree.getValue(PROXY_LLIB, TAMIParam::STRING) ? PROXY_LLIB
                                                                              : PROXY_TYPE) +
                     " makes model " + mInstName + " a proxy" +
                     (library.empty() ? std::string() : " around " + library) +
                     ": the chain of MDL_SUB_MODS (" + trimmed(chain->value.strVal) +
                     ") is not built, and these keys are not run by it:";
  for (size_t i = 0; i < keys.size(); ++i) text += (i ? ", " : " ") + keys[i];
  if (!library.empty()) text += "; they go to the wrapped library with the rest of the string";
  if (proxyStage)
    text += ". A chain's PROXY stage takes its library from " +
            std::string(kKeys[PROXY_CONFG].name) + " or the environment";
  logText(TLogger::WARNING, text);
}

bool TAMIProxy::parsePrm(char* paramsIn, TAMIParam* tree) {
  std::unique_ptr<TAMIParam> own;
  if (!tree) {
    if (!paramsIn) return false;
    own.reset(new TAMIParam());
    if (!own->parseData(paramsIn)) return false;
    tree = own.get();
  }
  gatherValues(tree);

  if (!mCfgVals[PATN_OSID].empty())
    mCfgVals[LOAD_LIBS] =
        TTextUtil::replaceText(mCfgVals[LOAD_LIBS], mCfgVals[PATN_OSID], platformName());
  if (!mOwner) warnChainNotRun(*tree);

  if (paramsIn) {
    std::vector<std::string> unclosed;
    keepCopy(stripParams(paramsIn, stripNames(), &unclosed));
    for (const std::string& name : unclosed)
      logCat(TLogger::INFO, TAMIMessage::MSG_TEXT,
             "Stripping settings for " + name + " from " + paramsIn + " failed!");
  }

  std::string reason;
  if (!mCfgVals[FILE_LOGS].empty() &&
      logger()->setLogFile(mCfgVals[FILE_LOGS], &reason) != TLogger::INF_OK)
    logText(TLogger::ERROR, "Log file " + mCfgVals[FILE_LOGS] + " cannot be written (" +
                                kKeys[FILE_LOGS].name + "): " + reason + "; no log file is kept");

  if (!mCfgVals[PROXY_CONFG].empty())
    readConfigFile();
  else
    checkCfg(flagOf(GEN_CONFG, mCfgVals[GEN_CONFG]));
  return true;
}

void TAMIProxy::readConfigFile() {
  const std::string file = mCfgVals[PROXY_CONFG];
  // Opened once, without blocking, judged and read from that opening: a FIFO would block, a
  // device give bytes without end, and a /proc file, whose status shows 0 bytes, shows itself
  // only when opened.
  TInputFile in;
  const TInputFile::State state = in.open(file, TFileUtil::CONFIG_LIMIT, true);
  if (state != TInputFile::READY) {
    // The values stay as gathered, and nothing is loaded: a proxy that was asked to take its
    // set-up from a file cannot be what the parameters ask for without it.
    refuse(TFileUtil::refusalText(kKeys[PROXY_CONFG].name, file, state, TFileUtil::CONFIG_LIMIT));
    return;
  }
  // The file's reader calls checkCfg() once it has the values.
  parseCfgFrom(in, file);
  if (in.state() != TInputFile::READY) {
    refuse(TFileUtil::refusalText(kKeys[PROXY_CONFG].name, file, in.state(),
                                  TFileUtil::CONFIG_LIMIT));
    return;
  }
  bool any = false;
  for (int order : getCfgOrder())
    if (order >= 0) any = true;
  if (!any)
    refuse(std::string(kKeys[PROXY_CONFG].name) + ": the file " + file +
           " holds none of the proxy's keys (it is empty or damaged)");
}

void TAMIProxy::refuse(const std::string& reason) {
  logText(TLogger::ERROR, reason + "; the proxy cannot be set up, AMI_Init fails");
  mRefused = true;
  setUnusable();
}

bool TAMIProxy::checkCfg() { return checkCfg(false); }

bool TAMIProxy::checkCfg(bool generate) {
  if (!mCfgVals[PROXY_LIBID].empty())
    mModelID = mCfgVals[PROXY_LIBID];
  else
    mCfgVals[PROXY_LIBID] = mModelID;

  if (!mCfgVals[LOAD_LIBS].empty()) {
    std::string path = mCfgVals[LOAD_LIBS];
    // Found from its status first, and judged again by what is opened, which is what is loaded.
    TInputFile::State state = TFileUtil::inputState(path, LIBRARY_LIMIT);
    if (state == TInputFile::MISSING) {
      const std::string folder = mOwner ? mOwner->getDLLPath() : std::string();
      if (folder.empty()) {
        logCat(TLogger::ERROR, TAMIMessage::MSG_FILE_MISSING, path);
      } else {
        path = folder + "/" + TFileUtil::getFileName(path, true);
        state = TFileUtil::inputState(path, LIBRARY_LIMIT);
        if (state == TInputFile::MISSING)
          logCat(TLogger::FATAL, TAMIMessage::MSG_FILE_MISSING, path);
      }
    }
    logCat(TLogger::INFO, TAMIMessage::MSG_LOAD_LIBRARY, path);
    if (state == TInputFile::READY) state = bindLibrary(path);
    const char* const names[] = {"AMI_Init", "AMI_GetWave", "AMI_Fini", "AMI_Resolve",
                                 "AMI_Resolve_Close"};
    const bool bound[] = {mAMIInit != nullptr, mAMIGetWave != nullptr, mAMIClose != nullptr,
                          mAMIResolve != nullptr, mAMIResolveClose != nullptr};
    for (int i = 0; i < 5; ++i)
      logger()->logMsg(TLogger::INFO, TAMIMessage::getMsg(TAMIMessage::MSG_API_FOUND), names[i],
                       bound[i] ? "Yes" : "No");
    // Without its AMI_Init a library makes no instance: nothing could be forwarded to it.
    if (!mAMIInit) {
      const std::string what = std::string(kKeys[LOAD_LIBS].name) + ": the library " + path;
      if (state != TInputFile::READY)
        refuse(what + " " + TFileUtil::stateText(state, LIBRARY_LIMIT));
      else if (!mLibHandle)
        refuse(what + " cannot be loaded");
      else
        refuse(what + " does not export AMI_Init");
    }
  }

  if (!mAMIInit && mCfgVals[INIT_CALL].empty() && !mAMIGetWave && mCfgVals[GWAV_CALL].empty())
    logger()->logMsg(TLogger::WARNING, "%s", TAMIMessage::getMsg(TAMIMessage::MSG_NO_CALLS));

  if (generate) {
    if (mCfgVals[PROXY_CONFG].empty() && !isPlainName(mModelID)) {
      // The id would put the file outside the working folder.
      logCat(TLogger::ERROR, TAMIMessage::MSG_CFG_REQUIRED, kKeys[PROXY_LIBID].name);
      logText(TLogger::ERROR, "The library id \"" + mModelID +
                                  "\" holds a folder separator or \"..\": no configuration "
                                  "file is named after it");
      return true;
    }
    const std::string file =
        mCfgVals[PROXY_CONFG].empty() ? mModelID + ".cfg" : mCfgVals[PROXY_CONFG];
    // The file would hold every value of the proxy.
    if (holdsBackFile(kKeys[GEN_CONFG].name, "the configuration file " + file)) return true;
    mCfgVals[PROXY_CONFG] = file;
    if (!storeCfg(file))
      logText(TLogger::ERROR, "Configuration file " + file + " cannot be written (" +
                                  kKeys[GEN_CONFG].name + "): " + getStoreError());
  }
  return true;
}

TInputFile::State TAMIProxy::bindLibrary(const std::string& path) {
  unbind();
  std::unique_ptr<TDynLib> lib(new TDynLib());
  if (!lib->openFile(path, LIBRARY_LIMIT, true)) {
    // A file that was no longer what the look found is named with what it had become.
    if (lib->getState() == TInputFile::READY)
      logCat(TLogger::ERROR, TAMIMessage::MSG_LOAD_LIBRARY, lib->getError());
    return lib->getState();
  }
  AMIInitFn init = reinterpret_cast<AMIInitFn>(lib->getSymbol("AMI_Init"));
  if (init) {
    const std::vector<void*>& busy = forwardTargets().get();
    if (std::find(busy.begin(), busy.end(), reinterpret_cast<void*>(init)) != busy.end()) {
      logText(TLogger::ERROR, "Library " + path +
                                  " is not bound: this proxy was set up inside a call that a "
                                  "proxy forwards to that same library, which would go on "
                                  "loading itself without end");
      return TInputFile::READY;
    }
  }
  mAMIInit = init;
  mAMIGetWave = reinterpret_cast<AMIGetWaveFn>(lib->getSymbol("AMI_GetWave"));
  mAMIClose = reinterpret_cast<AMICloseFn>(lib->getSymbol("AMI_Close"));
  mAMIResolve = reinterpret_cast<AMIResolveFn>(lib->getSymbol("AMI_Resolve"));
  mAMIResolveClose = reinterpret_cast<AMIResolveCloseFn>(lib->getSymbol("AMI_Resolve_Close"));
  mLibHandle = lib.release();
  return TInputFile::READY;
}

void TAMIProxy::unbind() {
  mAMIInit = nullptr;
  mAMIGetWave = nullptr;
  mAMIClose = nullptr;
  mAMIResolve = nullptr;
  mAMIResolveClose = nullptr;
  mAMIHandle = nullptr;
  mInitCalled = false;
  delete mLibHandle;  // unloads it
  mLibHandle = nullptr;
}

void TAMIProxy::closeInstance(void* handle) {
  if (!mAMIClose) return;
  logCat(TLogger::INFO, TAMIMessage::MSG_CALL_DLL, "AMI_Close");
  StreamKeeper keep;
  mAMIClose(handle);
}

// ---- forwarding ----

void TAMIProxy::execute(PROXYCFG key) {
  if (key < 0 || key >= NUM_PROXYCFG) return;
  const std::string command = mCfgVals[key];
  logCat(TLogger::INFO, TAMIMessage::MSG_CALL_COMMAND, command);
  std::string line = command;
  if (command.size() >= 4 && upperCase(command.substr(command.size() - 4)) == ".BAT")
    line = "CMD /C " + command;
  TProcess::runShell(line);
}

// Each call of the wrapped AMI_Init makes an instance. The whole model's, or a chain's victim
// column's, becomes the one GetWave and Close use, and the one it supersedes is closed. An
// aggressor column's instance is handed back in spare, for the caller to close once its
// column is recorded.
long TAMIProxy::callInit(double* impulseMatrix, long rowSize, long aggressors,
                         double sampleInterval, double bitTime, char* paramsIn, char** paramsOut,
                         char** msg, void*& spare) {
  logCat(TLogger::INFO, TAMIMessage::MSG_CALL_DLL, "AMI_Init");
  const bool aggressor = mAggressorColumn && mInitCalled;
  void* handle = aggressor ? nullptr : mAMIHandle;
  long ret;
  {
    ForwardScope scope(reinterpret_cast<void*>(mAMIInit));
    StreamKeeper keep;
    ret = mAMIInit(impulseMatrix, rowSize, aggressors, sampleInterval, bitTime, paramsIn,
                   paramsOut, &handle, msg);
  }
  spare = nullptr;
  if (aggressor) {
    if (handle != mAMIHandle) spare = handle;
  } else {
    void* superseded = mAMIHandle;
    mAMIHandle = handle;
    if (mInitCalled && superseded && superseded != handle) closeInstance(superseded);
    mInitCalled = true;
  }
  return ret;
}

template <typename Call, typename Record, typename Settle>
bool TAMIProxy::forward(bool callLibrary, const std::string& saveName,
                        const std::string& loadName, PROXYCFG commandKey, Call call,
                        Record record, Settle settle, std::string& source) {
  const bool command = !mCfgVals[commandKey].empty();
  bool ok = true;
  std::string fallback = saveName;
  if (callLibrary) {
    const long ret = call();
    const std::string base = command ? loadName : saveName;
    if (!base.empty()) {
      fallback = insertTag(base, AFTER_API);
      const bool written = record(fallback);
      ok = ret == 1 && written;
    } else {
      fallback.clear();
      ok = ret == 1;
    }
  }
  settle();
  if (command) execute(commandKey);
  if (!loadName.empty()) source = loadSource(loadName, fallback);
  return ok;
}

std::string TAMIProxy::loadSource(const std::string& name, const std::string& fallback) {
  // Only a missing file falls back; one that is there but cannot be read is refused by its
  // read-back.
  if (TFileUtil::inputState(name) != TInputFile::MISSING) return name;
  logCat(TLogger::ERROR, TAMIMessage::MSG_FILE_MISSING, name);
  logCat(TLogger::INFO, TAMIMessage::MSG_REUSE_DATA, fallback);
  return fallback;
}

bool TAMIProxy::calInit(double* impulseMatrix, long rowSize, long aggressors,
                        double sampleInterval, double bitTime, char* paramsIn, char** paramsOut,
                        char** msg) {
  logCat(TLogger::INFO, TAMIMessage::MSG_ENTER_STAGE, "AMI_Init");
  const int n = mCallCnt++;
  const std::string saveName = numbered(mCfgVals[INIT_SAVE], n);
  const std::string loadName = numbered(mCfgVals[INIT_LOAD], n);
  // The simulator's text is its own: the library and the records get the proxy's copy.
  paramsIn = privateParams(paramsIn);
  mInitSampInt = sampleInterval;
  mInitBitTime = bitTime;
  const char* const msgAtEntry = msg ? *msg : nullptr;

  long size = 0;
  if (rowSize > 0 && aggressors >= 0 && aggressors < LONG_MAX / rowSize)
    size = rowSize * (aggressors + 1);

  bool ok = true;
  if (!saveName.empty())
    ok = saveInit(saveName, impulseMatrix, rowSize, aggressors, sampleInterval, bitTime, paramsIn,
                  paramsOut, msg);
  if (!inputFinite(impulseMatrix, size, rowSize, "the impulse response")) return false;
  const bool staged = mAMIInit != nullptr || !loadName.empty();
  double* const work = staged ? stageSamples(impulseMatrix, size) : impulseMatrix;
  char* const outBefore = paramsOut ? *paramsOut : nullptr;
  char* const msgBefore = msg ? *msg : nullptr;
  void* spare = nullptr;
  std::string source;
  ok = forward(
           mAMIInit != nullptr, saveName, loadName, INIT_CALL,
           [&] {
             return callInit(work, rowSize, aggressors, sampleInterval, bitTime, paramsIn,
                             paramsOut, msg, spare);
           },
           [&](const std::string& name) {
             return saveInit(name, work, rowSize, aggressors, sampleInterval, bitTime, paramsIn,
                             paramsOut, msg);
           },
           [&] {
             if (!spare) return;
             // The texts the aggressor's instance gave belong to it: the simulator keeps the
             // victim's.
             closeInstance(spare);
             if (paramsOut) *paramsOut = outBefore;
             if (msg) *msg = msgBefore;
           },
           source) &&
       ok;
  bool loaded = false;
  if (!loadName.empty()) {
    loaded = loadInit(source, work, size, paramsOut, msg);
    ok = loaded && ok;
  }
  if (staged) ok = handBackInit(impulseMatrix, rowSize, size, loaded, source) && ok;
  passOnMsg(msg, msgAtEntry);
  return ok;
}

void TAMIProxy::passOnMsg(char** msg, const char* before) {
  if (!msg || !*msg || *msg == before || !**msg) return;
  // Only while this AMI_Init's msg is being collected: a later AMI_Init returns the first
  // one's text.
  std::ostream& stream = mOwner ? mOwner->getMsgStream() : mMsgStream;
  if (logger()->getAMIStream() != &stream) return;
  // Each of its lines in the form of the model's own; one in that form already (a Korvel model
  // wrapped) stays as it is. Values a table hides stay hidden here too.
  std::istringstream text(*msg);
  std::string line;
  while (std::getline(text, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    // Any other control character (an escape sequence, a bell, a carriage return) would act on
    // the host's console or log window: a blank in its place, as for a line break in a text.
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    stream << logger()->masked(TLogger::hasLineForm(line) ? line : TLogger::textLine('I', line))
           << '\n';
  }
}

bool TAMIProxy::restart() {
  mCallCnt = 0;
  return true;
}

bool TAMIProxy::getWave(double* wave, long waveSize, double* clockTimes, char** paramsOut) {
  logCat(TLogger::INFO, TAMIMessage::MSG_ENTER_STAGE, "AMI_GetWave");
  // The simulator gets a closed list also from a library that writes no clock times; in a
  // chain the model sees to it.
  if (clockTimes && !mOwner) clockTimes[0] = -1.0;
  const int n = mCallCnt++;
  const std::string saveName = numbered(mCfgVals[GWAV_SAVE], n);
  const std::string loadName = numbered(mCfgVals[GWAV_LOAD], n);
  const long size = waveSize > 0 ? waveSize : 0;
  const long room = clockBound(size, mOwner ? mOwner->getSampIntArg() : mInitSampInt,
                               mOwner ? mOwner->getBitTimeArg() : mInitBitTime);

  bool ok = true;
  if (!saveName.empty()) ok = saveGWav(saveName, wave, waveSize, clockTimes, paramsOut, room);
  if (!inputFinite(wave, size, 0, "the waveform block")) return false;
  if (mAMIGetWave && !mInitCalled) {
    logText(TLogger::ERROR, "The AMI_GetWave of " + mCfgVals[LOAD_LIBS] +
                                " is not called: its AMI_Init never ran, so there is no "
                                "instance to hand to it");
    ok = false;
  }
  const bool callLibrary = mAMIGetWave && mInitCalled;
  const bool staged = callLibrary || !loadName.empty();
  double* const work = staged ? stageSamples(wave, size) : wave;
  double* const clocks = staged ? stageClocks(clockTimes, size, room) : clockTimes;
  std::string source;
  ok = forward(
           callLibrary, saveName, loadName, GWAV_CALL,
           [&] {
             logCat(TLogger::INFO, TAMIMessage::MSG_CALL_DLL, "AMI_GetWave");
             StreamKeeper keep;
             return mAMIGetWave(work, waveSize, clocks, paramsOut, mAMIHandle);
           },
           [&](const std::string& name) {
             return saveGWav(name, work, waveSize, clocks, paramsOut);
           },
           [] {}, source) &&
       ok;
  bool loaded = false;
  if (!loadName.empty()) {
    loaded = loadGWav(source, work, waveSize, clocks, paramsOut);
    ok = loaded && ok;
  }
  if (staged) ok = handBackWave(wave, size, clockTimes, room, loaded, source) && ok;
  return ok;
}

// ---- the library's results, checked before the host gets them ----

namespace {

// Room after what the host handed in, for a library that writes a little past it: filled with
// a value no library computes, so that what it wrote there shows.
long spareRoom(long n) { return 256 + n / 16; }

const uint64_t kGuardBits = 0x7FFA5A5A5A5A5A5AULL;  // a quiet NaN: copied, it keeps its bits

void fillGuard(double* from, double* to) {
  double guard;
  std::memcpy(&guard, &kGuardBits, sizeof guard);
  std::fill(from, to, guard);
}

// How many entries from the start of the guard up to the last one changed; 0 when none was.
// One pass without a branch a value tells whether any changed (it runs on every block).
long guardWritten(const std::vector<double>& buffer, long from) {
  const size_t start = static_cast<size_t>(from);
  uint64_t changed = 0;
  for (size_t i = start; i < buffer.size(); ++i) {
    uint64_t bits;
    std::memcpy(&bits, &buffer[i], sizeof bits);
    changed |= bits ^ kGuardBits;
  }
  if (!changed) return 0;
  for (size_t i = buffer.size(); i > start; --i) {
    uint64_t bits;
    std::memcpy(&bits, &buffer[i - 1], sizeof bits);
    if (bits != kGuardBits) return static_cast<long>(i - start);
  }
  return 0;
}

std::string sampleText(double value) {
  return std::isnan(value) ? "NaN" : value > 0 ? "+inf" : "-inf";
}

}  // namespace

double* TAMIProxy::stageSamples(const double* host, long n) {
  if (!host) return nullptr;
  mSamples.resize(static_cast<size_t>(n + spareRoom(n)));
  std::copy(host, host + n, mSamples.begin());
  fillGuard(mSamples.data() + n, mSamples.data() + mSamples.size());
  return mSamples.data();
}

double* TAMIProxy::stageClocks(const double* host, long n, long room) {
  mClocks.resize(static_cast<size_t>(n + 1 + spareRoom(n)));
  // Only what the host's array holds: its list, never past the room it made. A host may hand
  // none, but a library may write clock times without looking: it gets a closed list as a
  // host's, and what it writes there goes no further.
  long copied = 0;
  if (!host) mClocks[static_cast<size_t>(copied++)] = -1.0;
  while (host && copied < room) {
    mClocks[static_cast<size_t>(copied)] = host[copied];
    if (host[copied++] == -1.0) break;
  }
  double* const data = mClocks.data();
  fillGuard(data + copied, data + room);
  fillGuard(data + n + 1, data + mClocks.size());
  return data;
}

void TAMIProxy::refuseResult(const std::string& what) const {
  logText(TLogger::ERROR, "Proxy " + mInstName + ": " + what);
}

bool TAMIProxy::inputFinite(const double* samples, long size, long rowSize,
                            const char* what) const {
  if (mOwner || !samples || size <= 0) return true;
  const long bad = TAMIModel::firstNonFinite(samples, size);
  if (bad == size) return true;
  std::string where = what;
  if (rowSize > 0) where += " of column " + std::to_string(bad / rowSize);
  const long index = rowSize > 0 ? bad % rowSize : bad;
  refuseResult(where + " handed in holds a sample that is not finite (" +
               sampleText(samples[bad]) + " at index " + std::to_string(index) +
               "); it is not forwarded");
  return false;
}

bool TAMIProxy::samplesFit(long size, const std::string& library, const std::string& from,
                           const std::string& array, const std::string& what, long rowSize,
                           const std::string& kept) const {
  if (const long past = guardWritten(mSamples, size)) {
    refuseResult(library + " wrote " + std::to_string(past) + " values past the end of " +
                 array + kept);
    return false;
  }
  const long bad = TAMIModel::firstNonFinite(mSamples.data(), size);
  if (bad == size) return true;
  std::string where = "at index " + std::to_string(bad);
  if (rowSize > 0)
    where = mOwner ? where + " of column " + std::to_string(mOwner->getColumn())
                   : "at index " + std::to_string(bad % rowSize) + " of column " +
                         std::to_string(bad / rowSize);
  refuseResult(from + " gave " + what + " that is not finite (" +
               sampleText(mSamples[static_cast<size_t>(bad)]) + " " + where + ")" + kept);
  return false;
}

bool TAMIProxy::handBackInit(double* impulseMatrix, long rowSize, long size, bool loaded,
                             const std::string& record) {
  if (!impulseMatrix) return true;
  const std::string library = "the AMI_Init of " + mCfgVals[LOAD_LIBS];
  if (!samplesFit(size, library, loaded ? "the record " + record : library,
                  "the impulse matrix of " + std::to_string(size) + " values",
                  "an impulse response", rowSize, "; the impulse matrix is not handed back"))
    return false;
  std::copy(mSamples.begin(), mSamples.begin() + size, impulseMatrix);
  return true;
}

bool TAMIProxy::handBackWave(double* wave, long size, double* clockTimes, long room, bool loaded,
                             const std::string& record) {
  const std::string library = "the AMI_GetWave of " + mCfgVals[LOAD_LIBS];
  const std::string kept = "; nothing of the call is handed back";
  const std::string from = loaded ? "the record " + record : library;
  if (wave && !samplesFit(size, library, from,
                          "the waveform block of " + std::to_string(size) + " samples",
                          "a waveform block", 0, kept))
    return false;
  long listed = 0;  // the clock list's entries, its -1 included
  if (clockTimes) {
    if (const long past = guardWritten(mClocks, size + 1)) {
      refuseResult(library + " wrote " + std::to_string(past) +
                   " clock times past one for every sample of the block and the -1 (" +
                   std::to_string(size + 1) + " entries)" + kept);
      return false;
    }
    while (listed < room && mClocks[static_cast<size_t>(listed)] != -1.0) ++listed;
    if (listed == room) {
      refuseResult(library + " left no -1 within the " + std::to_string(room) +
                   " clock-time entries a host makes room for (one for every bit of the " +
                   std::to_string(size) + " samples, rounded up, and " +
                   std::to_string(CLOCK_SLACK) + " more, the -1 among them)" + kept);
      return false;
    }
    ++listed;
    const long bad = TAMIModel::firstNonFiniteClock(mClocks.data(), listed);
    if (bad < listed) {
      refuseResult(from + " gave a clock time that is not finite (" +
                   sampleText(mClocks[static_cast<size_t>(bad)]) + " at index " +
                   std::to_string(bad) + ")" + kept);
      return false;
    }
  }
  if (wave) std::copy(mSamples.begin(), mSamples.begin() + size, wave);
  if (clockTimes) std::copy(mClocks.begin(), mClocks.begin() + listed, clockTimes);
  return true;
}

bool TAMIProxy::calcTDResp(double* samples, int count, double* clockTimes) {
  if (!mOwner) {
    logText(TLogger::ERROR, "Proxy " + mInstName + " has no model to run in");
    return false;
  }
  if (mOwner->getCallPhase() == PHASE_INIT) {
    // Column 0 is the victim's; the others are the aggressors' of the same AMI_Init.
    mAggressorColumn = mOwner->getColumn() > 0;
    mLastSampInt = mOwner->getSampIntArg();
    bool ok = false;
    try {
      ok = calInit(samples, count, 0, mOwner->getSampIntArg(), mOwner->getBitTimeArg(),
                   mOwner->getParamsIn(), mOwner->getParamsOut(), mOwner->getMsgArg());
    } catch (...) {
      mAggressorColumn = false;
      throw;
    }
    mAggressorColumn = false;
    return ok;
  }
  return getWave(samples, count, clockTimes, mOwner->getParamsOut());
}

double TAMIProxy::resolve(double value, char* params, char** msg) {
  logCat(TLogger::INFO, TAMIMessage::MSG_ENTER_STAGE, "AMI_Resolve");
  const std::string& save = mCfgVals[RSOV_SAVE];
  const bool command = !mCfgVals[RSOV_CALL].empty();
  if (!save.empty()) saveResv(save, value, params, msg);
  std::string fallback = save;
  if (mAMIResolve) {
    logCat(TLogger::INFO, TAMIMessage::MSG_CALL_DLL, "AMI_Resolve");
    {
      StreamKeeper keep;
      mAMIResolve(value, params, msg);
    }
    // A name made of "API" alone (no SAVE name) would land in the working folder.
    const std::string after =
        command ? (save.empty() ? std::string() : save + "API") : mCfgVals[RSOV_LOAD];
    if (!after.empty()) saveResv(after, value, params, msg);
    fallback = after;
  }
  if (command) execute(RSOV_CALL);
  const std::string& load = mCfgVals[RSOV_LOAD];
  if (!load.empty()) {
    double local = value;
    loadResv(loadSource(load, fallback), local, params, msg);
  }
  return value;
}

void TAMIProxy::resvCol(char* params) {
  logCat(TLogger::INFO, TAMIMessage::MSG_ENTER_STAGE, "AMI_Resolve_Close");
  if (mAMIResolveClose) {
    logCat(TLogger::INFO, TAMIMessage::MSG_CALL_DLL, "AMI_Resolve_Close");
    StreamKeeper keep;
    mAMIResolveClose(params);
  }
  if (!mCfgVals[RCOL_CALL].empty()) execute(RCOL_CALL);
}

// ---- read-back ----

void TAMIProxy::setText(char** target, const std::string& text, char*& slot) {
  if (!target) return;
  char* copy = strdup(text == sNULLSTR ? "" : text.c_str());
  if (!copy) throw std::bad_alloc();
  std::free(slot);
  slot = copy;
  *target = copy;
}

bool TAMIProxy::loadInit(const std::string& name, double* impulseMatrix, long size,
                         char** paramsOut, char** msg) {
  std::vector<std::vector<std::string> > parts;
  if (!readRecord(name, kKeys[INIT_LOAD].name, recordLimit(size), INIT_SECTIONS, 8, parts))
    return false;
  // The impulse responses come back whole or not at all: a part of them replaced would be a
  // response of no channel.
  if (parts.empty()) {
    logText(TLogger::ERROR, "Record " + name + " is empty; the impulse matrix is not read back");
    return false;
  }
  const std::vector<double> values = readBlock(parts[0], impulseMatrix ? size : 0);
  if (impulseMatrix && static_cast<long>(values.size()) < size) {
    logText(TLogger::ERROR, "Record " + name + " holds " + std::to_string(values.size()) +
                                " of the impulse matrix's " + std::to_string(size) +
                                " values; nothing is read back from it");
    return false;
  }
  const std::string out = readText(parts[6]);
  const std::string text = readText(parts[7]);
  if (!values.empty()) std::copy(values.begin(), values.end(), impulseMatrix);
  setText(paramsOut, out, mInitOutText);
  setText(msg, text, mInitMsgText);
  return true;
}

bool TAMIProxy::loadGWav(const std::string& name, double* wave, long waveSize,
                         double* clockTimes, char** paramsOut) {
  std::vector<std::vector<std::string> > parts;
  if (!readRecord(name, kKeys[GWAV_LOAD].name, recordLimit(2 * waveSize + 1), GWAV_SECTIONS, 4,
                  parts))
    return false;
  if (parts.empty()) return true;
  const long size = waveSize > 0 ? waveSize : 0;
  const std::vector<double> values = readBlock(parts[0], wave ? size : 0);
  // The simulator sized its clock array by bits, not samples: the recorded list up to its -1,
  // cut to what fits and then closed with -1.
  std::vector<double> clocks;
  if (clockTimes) {
    const double si = mOwner ? mOwner->getSampIntArg() : mInitSampInt;
    const double bt = mOwner ? mOwner->getBitTimeArg() : mInitBitTime;
    const long bound = clockBound(size, si, bt);
    clocks = readBlock(parts[2], bound);
    const auto end = std::find(clocks.begin(), clocks.end(), -1.0);
    if (end != clocks.end())
      clocks.erase(end + 1, clocks.end());
    else if (!clocks.empty() && static_cast<long>(clocks.size()) < bound)
      clocks.push_back(-1.0);
    else if (!clocks.empty())
      clocks.back() = -1.0;
  }
  const std::string out = readText(parts[3]);
  if (!values.empty()) std::copy(values.begin(), values.end(), wave);
  if (!clocks.empty()) std::copy(clocks.begin(), clocks.end(), clockTimes);
  setText(paramsOut, out, mGWavOutText);
  return true;
}

bool TAMIProxy::loadResv(const std::string& name, double& value, char*, char** paramsOut) {
  std::vector<std::vector<std::string> > parts;
  if (!readRecord(name, kKeys[RSOV_LOAD].name, recordLimit(0), RESV_SECTIONS, 3, parts))
    return false;
  if (parts.empty()) return true;
  const double number = readNumber(firstData(parts[0]));
  const std::string out = readText(parts[2]);
  value = number;
  setText(paramsOut, out, mResvOutText);
  return true;
}

}  // namespace KRV
