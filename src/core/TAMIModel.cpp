#include "TAMIModel.h"

#include <algorithm>
#include <cstring>

#include <boost/regex.hpp>

#include "TAMIMessage.h"
#include "TAMIParam.h"
#include "TException.h"
#include "TLogger.h"
#include "TPresetTable.h"
#include "TSubStage.h"
#include "TTextUtil.h"
#include "topdefine.h"

namespace KRV {

std::vector<TSubStage*> TAMIModel::sModVect;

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

// The prototypes of one build: registered while the model is made, unregistered and
// destroyed when the scope ends, also when building throws.
class PrototypeSet {
public:
  PrototypeSet() = default;
  PrototypeSet(const PrototypeSet&) = delete;
  PrototypeSet& operator=(const PrototypeSet&) = delete;
  ~PrototypeSet() {
    TAMIModel::unregAll();
    for (TSubStage* p : mProtos) delete p;
  }
  void add(TSubStage* p) {
    mProtos.push_back(p);
    TAMIModel::regModule(p);
  }

private:
  std::vector<TSubStage*> mProtos;
};

}  // namespace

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
      mMsg(nullptr) {
  mCfgVals[SAMP_INT] = stringify<double>(sampleInterval);
  mCfgVals[BIT_TIME] = stringify<double>(bitTime);
  try {
    initialize(tree);
  } catch (...) {
    deleteStages();  // a stage that failed to build leaves the earlier ones to us
    throw;
  }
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

bool TAMIModel::initialize(const TAMIParam* tree) {
  static const char* const keys[NUM_KEYS] = {"MDL_SAMP_INT", "MDL_BIT_TIME", "MDL_SUB_MODS",
                                             "MDL_INP_SAVE", "MDL_DLL_PATH"};
  static const char* const descs[NUM_KEYS] = {
      "Sampling interval", "Bit time", "Sub stage modules",
      "Save input data (for debugging purpose)", "Folder where this dll is located"};
  mCfgKeys.resize(NUM_KEYS);
  mCfgDesc.resize(NUM_KEYS);
  mCfgVals.resize(NUM_KEYS);
  for (int i = 0; i < NUM_KEYS; ++i) {
    mCfgKeys[i] = keys[i];
    mCfgDesc[i] = descs[i];
    if (tree)
      if (TAMIParam::ParmNode* node = tree->getValue(keys[i], TAMIParam::STRING))
        mCfgVals[i] = node->value.strVal;
  }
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
  std::string names = mCfgVals[SUB_MODS];
  std::replace(names.begin(), names.end(), ',', ' ');
  TTextUtil::StrList tokens;
  TTextUtil::parseTxtLine(names, tokens, " ", true);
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
      // Mistyped names are common; say which one is ignored.
      logger()->logMsg(TLogger::WARNING, TAMIMessage::getMsg(TAMIMessage::MSG_TEXT),
                       ("Stage name " + token +
                        " in MDL_SUB_MODS matches no stage type and is skipped").c_str());
      continue;
    }
    TSubStage* stage = match->clone(token, tree, this);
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
  bool ok = true;
  for (TSubStage* stage : mStages) ok = stage->calcTDResp(samples, count, clockTimes) && ok;
  return ok;
}

std::string TAMIModel::recordName(const std::string& suffix) const {
  return mCfgVals[INP_SAVE] + mModelID + suffix;
}

void TAMIModel::logStatus(const char* step, bool ok) {
  logger()->logMsg(TLogger::INFO, TAMIMessage::getMsg(TAMIMessage::MSG_STATUS_AFTER), step,
                   ok ? "OK" : "Failed");
}

bool TAMIModel::calInit(double* impulseMatrix, long rowSize, long aggressors,
                        double sampleInterval, double bitTime, char* paramsIn, char** paramsOut,
                        char** msg) {
  const bool save = !mCfgVals[INP_SAVE].empty();
  bool ok = true;
  if (save)
    ok = saveInit(recordName("_Init_Inp.txt"), impulseMatrix, rowSize, aggressors, sampleInterval,
                  bitTime, paramsIn, paramsOut, msg);
  mParamsIn = paramsIn;
  mParamsOut = paramsOut;
  mMsg = msg;

  if (mNLTV) {
    ok = setup() && ok;
  } else {
    const int count = static_cast<int>(rowSize);
    for (long c = 0; c <= aggressors; ++c) {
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
  }

  if (save)
    ok = saveInit(recordName("_Init_Out.txt"), impulseMatrix, rowSize, aggressors, sampleInterval,
                  bitTime, paramsIn, paramsOut, msg) &&
         ok;
  return ok;
}

bool TAMIModel::getWave(double* wave, long waveSize, double* clockTimes, char** paramsOut) {
  mParamsOut = paramsOut;
  const bool save = !mCfgVals[INP_SAVE].empty();
  bool ok = true;
  if (save)
    ok = saveGWav(recordName("_GetWave_Inp" + stringify<int>(mCallCnt) + ".txt"), wave, waveSize,
                  clockTimes, paramsOut);
  if (!mNLTV) ok = setup() && ok;
  ok = calcTDResp(wave, static_cast<int>(waveSize), clockTimes) && ok;
  if (save) {
    const int n = mCallCnt++;
    ok = saveGWav(recordName("_GetWave_Out" + stringify<int>(n) + ".txt"), wave, waveSize,
                  clockTimes, paramsOut) &&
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

bool TAMIModel::parsePrm(char* paramsIn, TAMIParam* tree) {
  TAMIParam::ParmNode* node = tree ? tree->getValue(TAMIParam::DLL_PATH, TAMIParam::STRING) : nullptr;
  if (node) setDLLPath(node->value.strVal);
  else if (!mCfgVals[DLL_PATH].empty()) setDLLPath(mCfgVals[DLL_PATH]);
  if (tree)
    if (TAMIParam::ParmNode* id = tree->getValue(TAMIParam::DLL_ID, TAMIParam::STRING))
      mDLLID = id->value.strVal;

  if (tree && tree->getValue(CSVTABL_ID, TAMIParam::STRING) &&
      tree->getValue(TABLROW_ID, TAMIParam::STRING))
    presetTable(paramsIn, tree);

  for (TSubStage* stage : mStages) {
    if (!stage->isProxy()) continue;
    if (TAMIInterface* proxy = dynamic_cast<TAMIInterface*>(stage)) proxy->parsePrm(paramsIn, tree);
  }
  return true;
}

int TAMIModel::findTblRow(const TAMIParam* tree, std::vector<std::vector<std::string> >& table) {
  return tree ? TPresetTable::findRow(*tree, table) : -1;
}

// Stage values from the table named by MDL_IDX_FILE, at the row MDL_IDX_VALU selects.
bool TAMIModel::presetTable(char* paramsIn, const TAMIParam* tree) {
  if (tree) TPresetTable::apply(*this, paramsIn, *tree);
  return true;
}

}  // namespace KRV
