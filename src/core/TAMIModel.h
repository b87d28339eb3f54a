#ifndef KRV_TAMIMODEL_H
#define KRV_TAMIMODEL_H

#include <set>
#include <string>
#include <vector>

#include "TAMIInterface.h"
#include "TKeyTable.h"
#include "TLnkStage.h"
#include "TThreadList.h"

namespace KRV {

class TAMIParam;
class TSubStage;

// The stage-chain model: five model keys and a chain of stages cloned from the registered
// prototypes by the names in MDL_SUB_MODS; impulse columns and waveform blocks pass through
// the chain in place, stage after stage.
class TAMIModel : public TLnkStage, public TAMIInterface {
public:
  enum Key { SAMP_INT = 0, BIT_TIME, SUB_MODS, INP_SAVE, DLL_PATH, NUM_KEYS };

  TAMIModel(const TAMIParam* tree, const std::string& modelID, double sampleInterval,
            double bitTime);
  ~TAMIModel() override;

  // Registers a prototype of every stage type, builds the model, and empties the registry
  // again and destroys the prototypes, whatever happens while building. The registry is the
  // calling thread's: hosts build models in parallel threads.
  static TAMIModel* buildAMIModel(const TAMIParam* tree, const std::string& modelID,
                                  double sampleInterval, double bitTime);
  static void regModule(TSubStage* prototype);
  static void unregAll();
  static const std::vector<TSubStage*>& getModules() { return sModVect.get(); }

  // Stage types. Each stage type adds itself with KRV_REGISTER_STAGE in its own source; the
  // prototypes are made in the fixed order of STAGE_TAGS whatever the order of registration.
  typedef TSubStage* (*ProtoMaker)();
  static const char* const STAGE_TAGS[];
  static const int NUM_STAGE_TAGS;
  // False for a tag that is not a stage type. A second registration replaces the first.
  static bool addStageType(const char* tag, ProtoMaker make);
  static bool hasStageType(const char* tag);

  // The model's keys, and the two that preset stage values from a table (CSVTABL_ID and
  // TABLROW_ID), which the parameter step reads.
  static const TKeyTable& keyTable();
  static const TKeyTable& presetKeyTable();

  bool setup() override;
  bool reset() override;
  bool initialize(const TAMIParam* tree) override;
  bool calInit(double* impulseMatrix, long rowSize, long aggressors, double sampleInterval,
               double bitTime, char* paramsIn, char** paramsOut, char** msg) override;
  bool getWave(double* wave, long waveSize, double* clockTimes, char** paramsOut) override;
  virtual double resolve(double value, char* params, char** msg);
  virtual void resvCol(char* params);
  // Every stage in chain order, in place. Samples that are not finite are never handed back
  // as a success: a block handed in with one is refused and not processed, and the first stage
  // whose output (or clock times, in AMI_GetWave) holds one fails the call with a line naming
  // it and the keys it was given.
  virtual bool calcTDResp(double* samples, int count, double* clockTimes);
  bool parsePrm(char* paramsIn, TAMIParam* tree) override;
  // A new simulation on the same model: the chain is built anew from the parameter string of
  // the parameter step, and a preset table applied again, as for a new model of that string;
  // stages that wrap a library keep it (the library gets the AMI_Init). A model that had no
  // parameter step has nothing to start from and stays as it is.
  bool restart() override;
  // The preset-table row that the tree's values select (an interpolated row is appended);
  // -1 when none matches, -2 when several do.
  int findTblRow(const TAMIParam* tree, std::vector<std::vector<std::string> >& table);

  // The index of the first of the n samples that is not finite, n when every one is; and of
  // the first clock time that is not finite before the list's closing -1 (or the room the
  // host gave), room when there is none. The proxy checks what a wrapped library gives by them.
  static long firstNonFinite(const double* x, long n);
  static long firstNonFiniteClock(const double* clocks, long room);

  const std::string& getCfgText(int index) const;
  bool isNLTV() const { return mNLTV; }
  // What the stages ask of their owner.
  TAMIModel* asModel() override { return this; }
  double stageSampInt() const override { return getCfgNumber(SAMP_INT); }
  double stageBitTime() const override { return getCfgNumber(BIT_TIME); }
  // A stage's warning about its values: logged at once, or, when it comes while the model is
  // being built, in the parameter step (msg collects from there on).
  void noteStageValue(const std::string& text) override;
  // Chain names that matched no stage type, in chain order.
  const std::vector<std::string>& getSkippedNames() const { return mSkipped; }
  const std::vector<TSubStage*>& getStages() const { return mStages; }
  // What proxy stages forward to the library they wrap.
  double getSampIntArg() const { return mSampInt; }
  double getBitTimeArg() const { return mBitTime; }
  char* getParamsIn() const { return mParamsIn; }
  char** getParamsOut() const { return mParamsOut; }
  char** getMsgArg() const { return mMsg; }
  // The impulse column calInit is running through the chain (0 the victim's), -1 otherwise.
  int getColumn() const { return mColumn; }
  // The number of the next adaptation dump of any DFE stage of the chain, counted per model
  // from 0 and from 0 again when the model starts again.
  int takeDumpNumber() { return mDumpCnt++; }
  int getDumpCount() const { return mDumpCnt; }

private:
  // The names of the table's header go to names.
  bool presetTable(char* paramsIn, const TAMIParam* tree, std::set<std::string>& names);
  void buildChain(const TAMIParam* tree);
  // The chain and the preset table's values built anew from the parameter step's string.
  bool rebuild();
  void deleteStages();
  std::string recordName(const std::string& suffix) const;
  void logStatus(const char* step, bool ok);
  // MDL_SAMP_INT and MDL_BIT_TIME as numbers: refused when they are none, warned of when
  // characters follow the number.
  void checkTimes() const;
  // Warns of every parameter of the tree that nothing of the model reads.
  void warnUnread(const TAMIParam& tree, const std::set<std::string>& tableKeys) const;
  void collectKeys(std::set<std::string>& keys) const;
  // The line for samples (or clock times) that are not finite: what holds them, where, and
  // the stage that made them (null: they were handed in so).
  void reportNonFinite(const TSubStage* stage, const char* what, long index, double value) const;

  bool mNLTV;
  double mSampInt;
  double mBitTime;
  std::vector<TSubStage*> mStages;
  char* mParamsIn;
  char** mParamsOut;
  char** mMsg;
  int mColumn;
  std::vector<std::string> mSkipped;
  std::vector<std::string> mNotes;
  bool mBuilt;
  // The parameter string of the parameter step, which a restart builds from.
  std::string mSource;
  bool mHasSource;
  // While a restart builds the chain: the chain before, whose proxy stages are taken over
  // (each one taken is cleared from it).
  std::vector<TSubStage*>* mReuse;
  // Entries of the host's clock-time array a stage may have written in this AMI_GetWave; 0
  // outside one.
  long mClockRoom;
  int mDumpCnt;

  static TThreadList<TSubStage> sModVect;
};

template <>
std::vector<TSubStage*>*& TThreadList<TSubStage>::slot();

}  // namespace KRV

// One line in a stage's source registers its type:  KRV_REGISTER_STAGE(TCTLE, "CTLE");
#define KRV_REGISTER_STAGE(CLASS, TAG)                                                    \
  [[maybe_unused]] static const bool krvStageType_##CLASS = ::KRV::TAMIModel::addStageType( \
      TAG, []() -> ::KRV::TSubStage* { return new CLASS(); })

#endif
