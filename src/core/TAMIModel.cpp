#include "TAMIModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <set>

#include <boost/regex.hpp>

#include "TAMIMessage.h"
#include "TAMIParam.h"
#include "TException.h"
#include "TFIRKernels.h"
#include "TLogger.h"
#include "TPresetTable.h"
#include "TSubStage.h"
#include "TTextUtil.h"
#include "TValueError.h"
#include "topdefine.h"

namespace KRV {

template <>
std::vector<TSubStage*>*& TThreadList<TSubStage>::slot() {
  thread_local std::vector<TSubStage*>* list = nullptr;
  return list;
}

TThreadList<TSubStage> TAMIModel::sModVect;

const char* const TAMIModel::STAGE_TAGS[] = {"AFE", "PTH",  "AGC",  "DSP",    "VCO",  "FFE",
                                             "DFE", "SPICE", "CTLE", "FFEOPT", "PROXY"};
const int TAMIModel::NUM_STAGE_TAGS = sizeof(STAGE_TAGS) / sizeof(STAGE_TAGS[0]);

namespace {

// Zero-initialised before any registration runs, whatever the order of static initialisers.
TAMIModel::ProtoMaker sMakers[sizeof(TAMIModel::STAGE_TAGS) / sizeof(TAMIModel::STAGE_TAGS[0])];

int tagIndex(const char* tag) {
  if (!tag) return -1;
  for (int i = 0; i < TAMIModel::NUM_STAGE_TAGS; ++i)
    if (std::strcmp(TAMIModel::STAGE_TAGS[i], tag) == 0) return i;
  return -1;
}

TLogger* logger() { return TLogger::getInstance(); }

void warn(const std::string& text) {
  logger()->logMsg(TLogger::WARNING, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT), text.c_str());
}

// The prototypes of one build: registered while the model is made, unregistered and
// destroyed when the scope ends, also when building throws. What the thread's registry held
// before is put back, so that a build inside a build (a stage that builds a model of its own)
// leaves the outer one its prototypes.
class PrototypeSet {
public:
  PrototypeSet() : mSaved(TAMIModel::getModules()) { TAMIModel::unregAll(); }
  PrototypeSet(const PrototypeSet&) = delete;
  PrototypeSet& operator=(const PrototypeSet&) = delete;
  ~PrototypeSet() {
    TAMIModel::unregAll();
    for (TSubStage* p : mProtos) delete p;
    for (TSubStage* p : mSaved) TAMIModel::regModule(p);
  }
  void add(TSubStage* p) {
    mProtos.push_back(p);
    TAMIModel::regModule(p);
  }

private:
  std::vector<TSubStage*> mProtos;
  std::vector<TSubStage*> mSaved;
};


// IBIS names that hosts pass besides those of the parameter tree's reserved-name table (the
// reserved parameters of IBIS up to 7.2).
const char* const kMoreReservedNames[] = {
    "LIST_TIP",          "MODULATION_LEVELS", "PAM_THRESHOLDS",    "RX_USE_CLOCK_INPUT",
    "RX_DECISION_TIME",  "TS4FILE",           "TX_V",              "TX_R",
    "RX_R",              "DC_OFFSET",         "RX_GAUSSIANNOISE",  "RX_UNIFORMNOISE",
    "FUNCTION_NAME",     "BCI_PROTOCOL",      "BCI_ID",            "BCI_STATE",
    "BCI_TRAINING_UI",   "BCI_TRAINING_MODE", "BCI_MESSAGE_INTERVAL_UI",
    "SPECIAL_PARAM_NAMES"};

bool isReservedName(const std::string& upperName) {
  static const std::set<std::string> names = [] {
    std::set<std::string> all(std::begin(kMoreReservedNames), std::end(kMoreReservedNames));
    for (int i = 0; i < TAMIParam::NUM_PARM_TAGS; ++i) {
      const std::string tag = TAMIParam::getParmTag(static_cast<TAMIParam::AMI_PARM>(i));
      if (!tag.empty()) all.insert(tag);
    }
    return all;
  }();
  return names.count(upperName) != 0;
}

// A branch that declares one parameter (its Usage, Type, Default, Range, ... entries), as
// opposed to one that groups parameters.
bool isDeclaration(const TAMIParam::ParmNode& branch) {
  static const std::set<std::string> entries = [] {
    std::set<std::string> all = {"LIST_TIP", TAMIParam::getParmTag(TAMIParam::LABELS)};
    for (int tag = TAMIParam::USAGE; tag <= TAMIParam::DJRJ; ++tag)
      all.insert(TAMIParam::getParmTag(static_cast<TAMIParam::AMI_PARM>(tag)));
    all.erase(std::string());
    return all;
  }();
  const TAMIParam::NodeList* children = branch.children();
  if (!children) return false;
  for (const TAMIParam::ParmNode* child : *children)
    if (entries.count(upperCase(child->name))) return true;
  return false;
}

// A declaration of what the model takes in: its Usage is In or InOut, or it has none (Out
// and Info parameters carry nothing to the model).
bool declaresInput(const TAMIParam& tree, const TAMIParam::ParmNode& branch) {
  const int usage = tree.getUsage(&branch);
  return usage < 0 || usage == TAMIParam::IN || usage == TAMIParam::INOUT;
}

}  // namespace

// The index of the first sample that is not finite, n when every one is.
long TAMIModel::firstNonFinite(const double* x, long n) {
  if (n <= 0) return n;
  return static_cast<long>(TFIRKernels::firstNonFinite(x, static_cast<size_t>(n)));
}

// The first clock time that is not finite among those before the list's closing -1 (or the
// room the host gave), room when there is none.
long TAMIModel::firstNonFiniteClock(const double* clocks, long room) {
  for (long i = 0; i < room; ++i) {
    if (clocks[i] == -1.0) return room;
    if (!std::isfinite(clocks[i])) return i;
  }
  return room;
}

bool TAMIModel::addStageType(const char* tag, ProtoMaker make) {
  int index = tagIndex(tag);
  if (index < 0) return false;
  sMakers[index] = make;
  return true;
}

bool TAMIModel::hasStageType(const char* tag) {
  int index = tagIndex(tag);
  return index >= 0 && sMakers[index] != nullptr;
}

void TAMIModel::regModule(TSubStage* prototype) { sModVect.push_back(prototype); }

void TAMIModel::unregAll() { sModVect.clear(); }

TAMIModel* TAMIModel::buildAMIModel(const TAMIParam* tree, const std::string& modelID,
                                    double sampleInterval, double bitTime) {
  PrototypeSet prototypes;
  for (int i = 0; i < NUM_STAGE_TAGS; ++i)
    if (sMakers[i]) prototypes.add(sMakers[i]());
  return new TAMIModel(tree, modelID, sampleInterval, bitTime);
}

TAMIModel::TAMIModel(const TAMIParam* tree, const std::string& modelID, double sampleInterval,
                     double bitTime)
    : TLnkStage(NUM_KEYS),
      TAMIInterface(modelID),
      mNLTV(false),
      mSampInt(sampleInterval),
      mBitTime(bitTime),
      mParamsIn(nullptr),
      mParamsOut(nullptr),
      mMsg(nullptr),
      mColumn(-1),
      mBuilt(false),
      mHasSource(false),
      mReuse(nullptr),
      mClockRoom(0),
      mDumpCnt(0) {
  mCfgVals[SAMP_INT] = stringify<double>(sampleInterval);
  mCfgVals[BIT_TIME] = stringify<double>(bitTime);
  try {
    initialize(tree);
  } catch (...) {
    deleteStages();  // a stage that failed to build leaves the earlier ones to us
    throw;
  }
  mBuilt = true;
}

void TAMIModel::noteStageValue(const std::string& text) {
  if (mBuilt) warn(text);
  else mNotes.push_back(text);
}

TAMIModel::~TAMIModel() {
  if (mNLTV) {
    // A non-linear chain ends its pass; nothing may escape a destructor.
    try {
      reset();
    } catch (TException* e) {
      delete e;
    } catch (...) {
    }
  }
  deleteStages();
  logger()->showTexts(this);  // the values of an encrypted preset table go with the model
}

void TAMIModel::deleteStages() {
  for (TSubStage* stage : mStages) delete stage;
  mStages.clear();
}

const std::string& TAMIModel::getCfgText(int index) const {
  static const std::string empty;
  if (index < 0 || static_cast<size_t>(index) >= mCfgVals.size()) return empty;
  return mCfgVals[index];
}

namespace {

constexpr TKeyTable::Key kKeys[] = {
    TKeyTable::number("MDL_SAMP_INT", "Sampling interval", "s", nullptr, "above 0")
        .when("the sample_interval of AMI_Init, to 6 significant digits")
        .about("the sample interval the stages work with"),
    TKeyTable::number("MDL_BIT_TIME", "Bit time", "s", nullptr, "above 0")
        .when("the bit_time of AMI_Init, to 6 significant digits")
        .about("the bit time the stages work with"),
    TKeyTable::text("MDL_SUB_MODS", "Sub stage modules", "stage names")
        .when("no stage: impulse responses and waves pass through unchanged, with a warning")
        .about("the chain, in order (see the stages' names and numbers)"),
    TKeyTable::text("MDL_INP_SAVE", "Save input data (for debugging purpose)", "a folder")
        .when("no call records")
        .about("every AMI_Init and AMI_GetWave writes its inputs and outputs there, named by "
               "the model's name, each record with a SPICE raw companion"),
    TKeyTable::text("MDL_DLL_PATH", "Folder where this dll is located", "a folder")
        .when("none")
        .about("where a preset table, a CTLE data file and a proxy stage's library are looked "
               "for when they are not found as named; the reserved parameter DLL_PATH wins "
               "over it"),
};
constexpr TKeyTable kTable("MDL", kKeys);
static_assert(sizeof(kKeys) / sizeof(kKeys[0]) == TAMIModel::NUM_KEYS, "one entry a key");

constexpr TKeyTable::Key kPresetKeys[] = {
    TKeyTable::text("MDL_IDX_FILE", "Preset table file", "a table file")
        .when("no preset")
        .about("stage values preset from a table (with MDL_IDX_VALU): a header row that names "
               "keys, then rows of their values; found as named, else in the library's folder; "
               "a name that ends in .ENS (in any case) is an encrypted table"),
    TKeyTable::whole("MDL_IDX_VALU", "Preset table row", "", nullptr,
                     "a row number from 0, or -1")
        .when("no preset")
        .about("the row whose values are set (0 the first after the header), read by its "
               "leading digits; -1 chooses the row whose cells match the string's values of "
               "the table's columns, interpolated between bracketing rows"),
};
constexpr TKeyTable kPresetTable("MDL_IDX", kPresetKeys);

}  // namespace

const TKeyTable& TAMIModel::keyTable() { return kTable; }

const TKeyTable& TAMIModel::presetKeyTable() { return kPresetTable; }

bool TAMIModel::initialize(const TAMIParam* tree) {
  mCfgKeys = kTable.names();
  mCfgDesc = kTable.descriptions();
  mCfgVals.resize(NUM_KEYS);
  for (int i = 0; i < NUM_KEYS; ++i)
    if (tree)
      if (TAMIParam::ParmNode* node = tree->getValue(mCfgKeys[i], TAMIParam::STRING))
        mCfgVals[i] = node->value.strVal;
  mNLTV = false;
  buildChain(tree);

  std::string& folder = mCfgVals[INP_SAVE];
  if (!folder.empty()) {
    for (char& c : folder)
      if (c == '\\') c = '/';
    if (folder.back() != '/') folder += '/';
  }
  return true;
}

// Each name takes the first prototype whose tag it equals, or that it begins with when the
// tag followed by digits occurs in it (CTLE2 is a CTLE; FFEOPT1 is an FFEOPT, not an FFE).
void TAMIModel::buildChain(const TAMIParam* tree) {
  // Commas, blanks, tabs and line breaks all separate the names.
  std::string names = mCfgVals[SUB_MODS];
  std::replace(names.begin(), names.end(), ',', ' ');
  TTextUtil::StrList tokens;
  TTextUtil::splitWords(names, tokens);
  for (const std::string& token : tokens) {
    if (token.empty()) continue;
    const TSubStage* match = nullptr;
    for (const TSubStage* proto : sModVect) {
      const std::string& tag = proto->getTypeTag();
      if (token == tag) {
        match = proto;
        break;
      }
      if (!tag.empty() && token.find(tag) == 0 &&
          boost::regex_search(token, boost::regex(tag + "\\d+", boost::regex::perl))) {
        match = proto;
        break;
      }
    }
    if (!match) {
      mSkipped.push_back(token);  // said in the parameter step, where msg collects
      continue;
    }
    // A restart keeps the library a proxy stage wraps: the same string gives the same chain,
    // so the stage at this place of the old chain is that stage.
    TSubStage* stage = nullptr;
    const size_t place = mStages.size();
    if (mReuse && match->isProxy() && place < mReuse->size() && (*mReuse)[place] &&
        (*mReuse)[place]->isProxy() && (*mReuse)[place]->getInstName() == token) {
      stage = (*mReuse)[place];
      (*mReuse)[place] = nullptr;
      if (TAMIInterface* proxy = dynamic_cast<TAMIInterface*>(stage)) proxy->restart();
    } else {
      stage = match->clone(token, tree, this);
    }
    if (!stage) continue;
    mStages.push_back(stage);
    if (match->isNLTV()) mNLTV = true;
  }
}

bool TAMIModel::setup() {
  bool ok = true;
  for (TSubStage* stage : mStages) {
    bool done = stage->isSetup() ? true : stage->setup();
    stage->setSetup(true);  // a failed setup is not repeated
    ok = ok && done;
  }
  return ok;
}

bool TAMIModel::reset() {
  bool ok = true;
  for (TSubStage* stage : mStages)
    if (stage->isSetup()) ok = stage->reset() && ok;
  return ok;
}

bool TAMIModel::calcTDResp(double* samples, int count, double* clockTimes) {
  const bool wave = getCallPhase() == PHASE_GETWAVE;
  const char* what = wave ? "the waveform block" : "the impulse response";
  const long n = samples && count > 0 ? count : 0;
  // A stage's output is only checked while everything before it was finite: the first stage
  // that made a sample (or clock time) infinite or NaN is the one named.
  long bad = firstNonFinite(samples, n);
  if (bad < n) {
    reportNonFinite(nullptr, what, bad, samples[bad]);
    return false;
  }
  const long room = clockTimes ? mClockRoom : 0;
  bool ok = true;
  bool finite = true;
  for (TSubStage* stage : mStages) {
    stage->forgetFinite();
    ok = stage->calcTDResp(samples, count, clockTimes) && ok;
    if (!finite) continue;
    // A stage that summed its outputs as it wrote them has checked them already.
    bad = stage->wroteFinite(samples, count) ? n : firstNonFinite(samples, n);
    if (bad < n) {
      reportNonFinite(stage, what, bad, samples[bad]);
      finite = false;
      continue;
    }
    bad = firstNonFiniteClock(clockTimes, room);
    if (bad < room) {
      reportNonFinite(stage, "the clock times", bad, clockTimes[bad]);
      finite = false;
    }
  }
  return ok && finite;
}

void TAMIModel::reportNonFinite(const TSubStage* stage, const char* what, long index,
                                double value) const {
  std::string where = what;
  if (mColumn >= 0) where += " of column " + std::to_string(mColumn);
  const std::string sample = std::isnan(value) ? "NaN" : value > 0 ? "+inf" : "-inf";
  std::string text = (mModelID.empty() ? std::string("The model") : "Model " + mModelID) + ": ";
  if (!stage) {
    text += where + " handed in holds a sample that is not finite (" + sample + " at index " +
            std::to_string(index) + "); it is not processed";
  } else {
    text += "stage " + stage->getInstName() + " made " + where + " not finite (" + sample +
            " at index " + std::to_string(index) + ")";
    std::string keys;
    for (size_t k = 0; k < stage->getCfgKeys().size() && k < stage->getCfgVals().size(); ++k)
      if (!stage->getCfgKeys()[k].empty() && !stage->getCfgVals()[k].empty())
        keys += (keys.empty() ? "" : ", ") + stage->getCfgKeys()[k];
    text += keys.empty() ? "; it was given no key" : "; the keys it was given: " + keys;
  }
  logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT), text.c_str());
}

std::string TAMIModel::recordName(const std::string& suffix) const {
  return mCfgVals[INP_SAVE] + fileNamePart(mModelID) + suffix;
}

void TAMIModel::logStatus(const char* step, bool ok) {
  logger()->logMsg(TLogger::INFO, TAMIMessage::getMsg(TAMIMessage::MSG_STATUS_AFTER), step,
                   ok ? "OK" : "Failed");
}

bool TAMIModel::calInit(double* impulseMatrix, long rowSize, long aggressors,
                        double sampleInterval, double bitTime, char* paramsIn, char** paramsOut,
                        char** msg) {
  // Proxy stages strip their keys from a copy of the simulator's text; the chain and the
  // records see that copy.
  for (TSubStage* stage : mStages) paramsIn = stage->privateParams(paramsIn);
  // A record that cannot be written fails the call, and says so in its own lines: the stages'
  // status lines give the stages' results alone.
  const bool save = !mCfgVals[INP_SAVE].empty();
  bool saved = true;
  if (save) {
    saved = saveInit(recordName("_Init_Inp.txt"), impulseMatrix, rowSize, aggressors,
                     sampleInterval, bitTime, paramsIn, paramsOut, msg);
    logStatus("Save", saved);
  }
  bool ok = true;
  mParamsIn = paramsIn;
  mParamsOut = paramsOut;
  mMsg = msg;

  if (mNLTV) {
    std::string stages;
    for (const TSubStage* stage : mStages)
      if (stage->isNLTV()) stages += (stages.empty() ? "" : ", ") + stage->getInstName();
    logger()->logMsg(
        TLogger::INFO, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT),
        ((mModelID.empty() ? std::string("The model") : "Model " + mModelID) +
         ": the chain is not linear (" + stages +
         "), so the impulse responses AMI_Init returns, victim and aggressors, are the "
         "channel's as given: the equalisation is in AMI_GetWave, and the model's .ami file "
         "declares Init_Returns_Impulse False")
            .c_str());
    ok = setup() && ok;
  } else {
    const int count = static_cast<int>(rowSize);
    for (long c = 0; c <= aggressors; ++c) {
      mColumn = static_cast<int>(c);
      double* column = impulseMatrix ? impulseMatrix + c * rowSize : nullptr;
      bool s = setup();
      if (s && ok) {
        logStatus("Setup", true);
        bool t = calcTDResp(column, count, nullptr);
        if (t) {
          logStatus("CalTD", true);
          bool r = reset();
          ok = r;
          logStatus("Reset", r);
        } else {
          logStatus("CalTD", false);
          reset();
          ok = false;
          logStatus("Reset", false);
        }
      } else {
        logStatus("Setup", false);
        calcTDResp(column, count, nullptr);
        reset();
        ok = false;
        logStatus("CalTD", false);
        logStatus("Reset", false);
      }
    }
    mColumn = -1;
  }

  if (save) {
    const bool out = saveInit(recordName("_Init_Out.txt"), impulseMatrix, rowSize, aggressors,
                              sampleInterval, bitTime, paramsIn, paramsOut, msg);
    logStatus("Save", out);
    saved = saved && out;
  }
  return ok && saved;
}

bool TAMIModel::getWave(double* wave, long waveSize, double* clockTimes, char** paramsOut) {
  mParamsOut = paramsOut;
  const bool save = !mCfgVals[INP_SAVE].empty();
  bool ok = true;
  // The host's array before the call holds whatever it holds: read no further than it reaches.
  const long clockRoom = clockBound(waveSize, mSampInt, mBitTime);
  if (save)
    ok = saveGWav(recordName("_GetWave_Inp" + stringify<int>(mCallCnt) + ".txt"), wave, waveSize,
                  clockTimes, paramsOut, clockRoom);
  // No clock recovered unless a stage of the chain writes its own list over this; an empty
  // block too tells the host so.
  if (clockTimes) clockTimes[0] = -1.0;
  if (!mNLTV) ok = setup() && ok;
  mClockRoom = clockRoom;
  try {
    ok = calcTDResp(wave, static_cast<int>(waveSize), clockTimes) && ok;
  } catch (...) {
    mClockRoom = 0;
    throw;
  }
  mClockRoom = 0;
  if (save) {
    const int n = mCallCnt++;
    ok = saveGWav(recordName("_GetWave_Out" + stringify<int>(n) + ".txt"), wave, waveSize,
                  clockTimes, paramsOut, clockRoom) &&
         ok;
  }
  if (!mNLTV) ok = reset() && ok;
  return ok;
}

double TAMIModel::resolve(double value, char* params, char** msg) {
  if (!mCfgVals[INP_SAVE].empty()) saveResv(recordName("_Resolve.txt"), value, params, msg);
  return value;
}

void TAMIModel::resvCol(char*) {}

void TAMIModel::checkTimes() const {
  for (int key : {SAMP_INT, BIT_TIME}) {
    std::string note;
    try {
      TNumberCache<double>::read(mCfgVals[key], "Model " + mModelID + ": " + mCfgKeys[key],
                                 std::string(), note);
    } catch (const TValueError&) {
      logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_CFG_REQUIRED),
                       mCfgKeys[key].c_str());
      throw;
    }
    if (!note.empty()) warn(note);
  }
}

bool TAMIModel::parsePrm(char* paramsIn, TAMIParam* tree) {
  mSource = paramsIn ? paramsIn : "";
  mHasSource = true;
  TAMIParam::ParmNode* node = tree ? tree->getValue(TAMIParam::DLL_PATH, TAMIParam::STRING) : nullptr;
  if (node) setDLLPath(node->value.strVal);
  else if (!mCfgVals[DLL_PATH].empty()) setDLLPath(mCfgVals[DLL_PATH]);
  if (tree)
    if (TAMIParam::ParmNode* id = tree->getValue(TAMIParam::DLL_ID, TAMIParam::STRING))
      mDLLID = id->value.strVal;

  // Lines from here on reach msg; the chain was built before the logger collected.
  for (const std::string& name : mSkipped)
    warn("Stage name " + name + " in MDL_SUB_MODS matches no stage type and is skipped");
  // (A string that is refused as a whole has said why already.)
  if (mStages.empty() && isUsable())
    warn("MDL_SUB_MODS names no stage: " +
         (mModelID.empty() ? std::string("the model") : "model " + mModelID) +
         " passes impulse responses and waves through unchanged");
  for (const std::string& note : mNotes) warn(note);
  mNotes.clear();
  checkTimes();
  if (!mCfgVals[INP_SAVE].empty() && fileNamePart(mModelID) != mModelID)
    warn("The model name " + mModelID + " is no plain file name; its call records are named " +
         fileNamePart(mModelID) + " in " + mCfgVals[INP_SAVE]);

  std::set<std::string> tableKeys;
  if (tree && tree->getValue(CSVTABL_ID, TAMIParam::STRING) &&
      tree->getValue(TABLROW_ID, TAMIParam::STRING))
    presetTable(paramsIn, tree, tableKeys);

  bool wrapsLibrary = false;
  for (TSubStage* stage : mStages) {
    if (!stage->isProxy()) continue;
    wrapsLibrary = true;
    if (TAMIInterface* proxy = dynamic_cast<TAMIInterface*>(stage)) proxy->parsePrm(paramsIn, tree);
  }
  // Keys no stage knows may be the wrapped library's, which the proxy forwards them to.
  if (tree && !wrapsLibrary) warnUnread(*tree, tableKeys);
  return true;
}

bool TAMIModel::restart() {
  if (mHasSource && !rebuild()) return false;
  // Call records and adaptation dumps are numbered from 0 again, as a new model's are.
  mCallCnt = 0;
  mDumpCnt = 0;
  return true;
}

bool TAMIModel::rebuild() {
  TAMIParam tree;
  if (!tree.parseWhole(mSource.c_str())) {
    logger()->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT),
                     ("Model " + mModelID + " cannot start again: its parameter string no "
                      "longer reads")
                         .c_str());
    return false;
  }
  std::vector<TSubStage*> old;
  old.swap(mStages);
  const std::vector<TSubStage*> before = old;
  const std::vector<std::string> oldValues = mCfgVals;
  const std::vector<std::string> oldSkipped = mSkipped;
  const bool oldNLTV = mNLTV;
  // The values as the constructor sets them, before the tree's.
  mCfgVals.assign(NUM_KEYS, std::string());
  mCfgVals[SAMP_INT] = stringify<double>(mSampInt);
  mCfgVals[BIT_TIME] = stringify<double>(mBitTime);
  mSkipped.clear();
  mBuilt = false;
  try {
    {
      PrototypeSet prototypes;
      for (int i = 0; i < NUM_STAGE_TAGS; ++i)
        if (sMakers[i]) prototypes.add(sMakers[i]());
      mReuse = &old;
      initialize(&tree);
      mReuse = nullptr;
    }
    // The stages' remarks on their values were said when the model was first built.
    mNotes.clear();
    mBuilt = true;
    if (tree.getValue(CSVTABL_ID, TAMIParam::STRING) &&
        tree.getValue(TABLROW_ID, TAMIParam::STRING)) {
      std::set<std::string> tableKeys;
      presetTable(&mSource[0], &tree, tableKeys);
    }
  } catch (...) {
    // The model stays as it was, with the proxy stages it took over.
    mReuse = nullptr;
    for (TSubStage* stage : mStages)
      if (std::find(before.begin(), before.end(), stage) == before.end()) delete stage;
    mStages = before;
    mCfgVals = oldValues;
    mSkipped = oldSkipped;
    mNLTV = oldNLTV;
    mNotes.clear();
    mBuilt = true;
    throw;
  }
  // The old chain ends its pass as a model's destruction ends it.
  for (TSubStage* stage : old) {
    if (!stage) continue;
    if (oldNLTV && stage->isSetup()) {
      try {
        stage->reset();
      } catch (TException* e) {
        delete e;
      } catch (...) {
      }
    }
    delete stage;
  }
  return true;
}

// Every key the model, its stages and their sub-stages hold, upper-cased.
void TAMIModel::collectKeys(std::set<std::string>& keys) const {
  for (const std::string& key : mCfgKeys) keys.insert(upperCase(key));
  for (const std::string& key : kPresetTable.names()) keys.insert(key);
  std::vector<const TCfgObject*> pending(mStages.begin(), mStages.end());
  while (!pending.empty()) {
    const TCfgObject* object = pending.back();
    pending.pop_back();
    for (const std::string& key : object->getCfgKeys()) keys.insert(upperCase(key));
    std::vector<TCfgObject*> subs;
    object->getSubCfg(subs);
    pending.insert(pending.end(), subs.begin(), subs.end());
  }
}

// A parameter counts as read when something looked it up (its node was resolved) or holds
// a key of its name. Reserved IBIS names and the entries that declare a parameter never
// warn; branches that only group parameters are searched.
void TAMIModel::warnUnread(const TAMIParam& tree, const std::set<std::string>& tableKeys) const {
  const TAMIParam::ParmNode* root = tree.getRoot();
  if (!root || !root->children()) return;
  std::set<std::string> known = tableKeys;
  collectKeys(known);

  std::vector<const TAMIParam::ParmNode*> pending(root->children()->rbegin(),
                                                  root->children()->rend());
  std::string holder, value;
  while (!pending.empty()) {
    const TAMIParam::ParmNode* node = pending.back();
    pending.pop_back();
    if (node->order == -1) continue;
    const TAMIParam::NodeList* children = node->children();
    // A parameter written without a value, "(KEY)", is a leaf of the name "(KEY".
    const bool bare = !children && node->name.size() > 1 && node->name[0] == '(';
    const std::string shown = bare ? node->name.substr(1) : node->name;
    const std::string name = upperCase(shown);
    if (known.count(name)) {
      if (bare)
        warn("Parameter " + shown + " is given without a value and is ignored");
      else if (children && isDeclaration(*node) && declaresInput(tree, *node) &&
               !TAMIParam::declaredValue(*node, holder, value))
        warn("Parameter " + shown + " is declared without a value (no Default, Value, Range, "
             "List, Corner, Increment or Steps entry) and is ignored");
      continue;
    }
    if (isReservedName(name)) {
      if (name == TAMIParam::getParmTag(TAMIParam::MODEL_SPECIFIC) && children)
        pending.insert(pending.end(), children->rbegin(), children->rend());
      continue;
    }
    if (children && !isDeclaration(*node)) {
      pending.insert(pending.end(), children->rbegin(), children->rend());
      continue;
    }
    warn("Parameter " + shown + " is read by no stage of model " + mModelID +
         " and is ignored");
  }
}

int TAMIModel::findTblRow(const TAMIParam* tree, std::vector<std::vector<std::string> >& table) {
  return tree ? TPresetTable::findRow(*tree, table) : -1;
}

// Stage values from the table named by MDL_IDX_FILE, at the row MDL_IDX_VALU selects.
bool TAMIModel::presetTable(char* paramsIn, const TAMIParam* tree, std::set<std::string>& names) {
  if (!tree) return true;
  TPresetTable::StrList header;
  TPresetTable::apply(mStages, getDLLPath(), this, paramsIn, *tree, &header);
  for (const std::string& name : header) names.insert(upperCase(name));
  return true;
}

}  // namespace KRV
