#ifndef KRV_TAMIINTERFACE_H
#define KRV_TAMIINTERFACE_H

#include <sstream>
#include <string>

namespace KRV {

class TAMIModel;
class TAMIParam;
class TAtomicFile;

// The object behind the simulator's memory handle: the stage-chain model or the proxy.
class TAMIInterface {
public:
  // Call phases, set by the entry points before any work.
  enum CallPhase { PHASE_NONE = 0, PHASE_INIT = 2, PHASE_GETWAVE = 3, PHASE_CLOSE = 4 };

  explicit TAMIInterface(const std::string& modelID);
  virtual ~TAMIInterface();
  TAMIInterface(const TAMIInterface&) = delete;
  TAMIInterface& operator=(const TAMIInterface&) = delete;

  virtual bool calInit(double* impulseMatrix, long rowSize, long aggressors,
                       double sampleInterval, double bitTime, char* paramsIn, char** paramsOut,
                       char** msg) = 0;
  virtual bool getWave(double* wave, long waveSize, double* clockTimes, char** paramsOut) = 0;
  virtual bool parsePrm(char* paramsIn, TAMIParam* tree) = 0;
  // For a host that runs AMI_Init once more on the open handle, before that AMI_Init's work:
  // what follows is what a new object of the same parameter string would give. False, with a
  // line saying why, when it cannot be. Nothing to do unless the object keeps state of its own.
  virtual bool restart() { return true; }

  // What the stages an object holds ask of it; they reach their owner through this part alone.
  // Only the stage-chain model holds stages and answers: it is the model, its sample interval
  // and bit time are the texts of MDL_SAMP_INT and MDL_BIT_TIME read as numbers, and it keeps a
  // stage's warning about its values while it is being built. Any other object is no model, has
  // no times (0) and logs such a warning at once.
  virtual TAMIModel* asModel() { return nullptr; }
  virtual double stageSampInt() const { return 0.0; }
  virtual double stageBitTime() const { return 0.0; }
  virtual void noteStageValue(const std::string& text);

  // The absolute form of the path with '/' separators and no trailing '/'.
  void setDLLPath(const std::string& path);

  // Call records: a text file of the call's arguments and, for Init and GetWave, a SPICE raw
  // companion of the victim column or the wave. True when the text file and its companion could
  // be written; an error line names a file that could not be, and why.
  bool saveInit(const std::string& fileName, const double* impulseMatrix, long rowSize,
                long aggressors, double sampleInterval, double bitTime, const char* paramsIn,
                char** paramsOut, char** msg);
  // The clock list is written up to its closing -1, and never more than clockRoom entries of
  // it (the host's array; below 0: wave_size + 1).
  bool saveGWav(const std::string& fileName, const double* wave, long waveSize,
                const double* clockTimes, char** paramsOut, long clockRoom = -1);
  bool saveResv(const std::string& fileName, double value, const char* params, char** msg);

  // The most clock-time entries a simulator makes room for in a block, the closing -1
  // included: one for every bit, ceil(waveSize x sampleInterval / bitTime), and CLOCK_SLACK
  // more, never above waveSize + 1 (also when the times are unknown or not positive).
  static long clockBound(long waveSize, double sampleInterval, double bitTime);
  // Hosts make room for a few entries beyond one a bit (a public Python host 8, its -1 among
  // them): a clock a little fast, or a block that does not fall on bit boundaries, decides a
  // few bits more than the block spans.
  static constexpr long CLOCK_SLACK = 8;

  static double resolve(double value, char* params, char** msg);
  static void resvCol(char* params);

  // The companion name: the part from the last '.' of the file name replaced by ".raw", or
  // ".raw" appended when the file name has none.
  static std::string rawName(const std::string& recordName);
  // A name from the parameter string made fit to be one part of a file name: path
  // separators and ':' become '_', and so does each '.' of a "..".
  static std::string fileNamePart(const std::string& name);

  const std::string& getModelID() const { return mModelID; }
  const std::string& getDLLPath() const { return mDLLPath; }
  const std::string& getDLLID() const { return mDLLID; }
  int getCallCnt() const { return mCallCnt; }
  double getLastSampInt() const { return mLastSampInt; }
  int getCallPhase() const { return mCallPhase; }
  void setCallPhase(int phase) { mCallPhase = phase; }
  std::ostringstream& getMsgStream() { return mMsgStream; }

  // Whether the parameter step succeeded; an object whose parameters failed answers every
  // later call with 0.
  bool isUsable() const { return mUsable; }
  void setUnusable() { mUsable = false; }
  // Whether an AMI_Init has run the object's calInit.
  bool hasInitRun() const { return mInitRun; }
  void setInitRun() { mInitRun = true; }
  // Replaces the object's own copy of the message text and returns it; the object frees it
  // when it is replaced again or destroyed.
  char* copyMsg();

  static const char* const PROXY_TYPE;
  static const char* const PROXY_LLIB;
  static const char* const CSVTABL_ID;
  static const char* const TABLROW_ID;

protected:
  std::string mModelID;
  std::string mDLLPath;
  std::string mDLLID;
  int mCallCnt;
  double mLastSampInt;
  int mCallPhase;
  std::ostringstream mMsgStream;

private:
  // Says the record is written and opens it with its banner line; false when it cannot be.
  bool openRecord(TAtomicFile& file, const std::string& fileName);
  bool finishRecord(TAtomicFile& file, const std::string& fileName);
  bool writeRaw(const std::string& recordName, const double* values, long count, double step,
                bool report);

  char* mMsgCopy;
  bool mUsable;
  bool mInitRun;
};

}  // namespace KRV

#endif
