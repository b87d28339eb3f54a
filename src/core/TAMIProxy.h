#ifndef KRV_TAMIPROXY_H
#define KRV_TAMIPROXY_H

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "TAMIInterface.h"
#include "TInputFile.h"
#include "TSubStage.h"

namespace KRV {

class TAMIModel;
class TAMIParam;
class TDynLib;

// Puts this library in front of another IBIS-AMI library: loads it by path, binds its five
// functions, removes its own keys from the parameter text and forwards every call to it, with
// optional records before and after each call, a user command, and a read-back of results from
// a record file. It is either the whole model (no owner) or a stage of a chain (tag "PROXY").
class TAMIProxy : public TSubStage, public TAMIInterface {
public:
  // Positions of the keys in the key table; the names never change with the instance name.
  enum PROXYCFG {
    PROXY_LIBID = 0,
    PROXY_CONFG,
    FILE_LOGS,
    LOAD_LIBS,
    INIT_SAVE,
    INIT_CALL,
    INIT_LOAD,
    GWAV_SAVE,
    GWAV_CALL,
    GWAV_LOAD,
    FINI_CALL,
    RSOV_SAVE,
    RSOV_CALL,
    RSOV_LOAD,
    RCOL_CALL,
    PATN_OSID,
    REM_PARAM,
    GEN_CONFG,
    NUM_PROXYCFG
  };

  // The wrapped library's functions. The resolve pair takes what this proxy's own resolve and
  // resvCol receive.
  typedef long (*AMIInitFn)(double*, long, long, double, double, char*, char**, void**, char**);
  typedef long (*AMIGetWaveFn)(double*, long, double*, char**, void*);
  typedef long (*AMICloseFn)(void*);
  typedef double (*AMIResolveFn)(double, char*, char**);
  typedef void (*AMIResolveCloseFn)(char*);

  // Read back from a record as an absent text.
  static const char* const sNULLSTR;
  // The keys, in PROXYCFG order; and IBISAMI_PROXY_TYPE (PROXY_TYPE), which makes the whole
  // model a proxy and is stripped with them.
  static const TKeyTable& keyTable();
  static const TKeyTable& typeKeyTable();
  // The largest library file that is loaded, in bytes: far beyond any real model.
  static const int64_t LIBRARY_LIMIT;

  // Prototype: only ever cloned, so its key table stays unnamed.
  TAMIProxy();
  // The tree is not read here; the values come in parsePrm.
  TAMIProxy(const std::string& instName, const TAMIParam* tree, TAMIModel* owner);
  ~TAMIProxy() override;

  bool checkCfg() override;
  bool setup() override;
  bool reset() override;
  bool calcTDResp(double* samples, int count, double* clockTimes) override;
  bool isNLTV() const override { return false; }
  bool isProxy() const override { return true; }
  TSubStage* clone(const std::string& instName, const TAMIParam* tree,
                   TAMIModel* owner) const override;

  // Gathers the key values, strips the proxy's keys from a private copy of the text (the
  // simulator's stays as it is) and binds the library. False only when a text it must parse
  // itself does not.
  bool parsePrm(char* paramsIn, TAMIParam* tree) override;
  // The text without the proxy's keys, in a copy that the proxy owns and keeps until its end:
  // the wrapped library may hold on to the pointer it was given. Null for null.
  char* privateParams(const char* text) override;
  // The wrapped library and the read-back work on arrays of the proxy's own, with room to
  // spare after them; the host's arrays get back only what fits them and is finite (a clock
  // list closed by its -1 within the entries a host makes room for, clockBound). Anything else
  // is refused with a line, and the host's arrays keep what they held (a whole model's clock
  // list its -1).
  bool calInit(double* impulseMatrix, long rowSize, long aggressors, double sampleInterval,
               double bitTime, char* paramsIn, char** paramsOut, char** msg) override;
  bool getWave(double* wave, long waveSize, double* clockTimes, char** paramsOut) override;
  // A new simulation on the same library: its records and read-backs are numbered from 0 again,
  // as a new proxy's are, so that a replay never mixes two runs.
  bool restart() override;
  // No entry point reaches these two; they forward to the wrapped pair. resolve returns the
  // value it was given.
  virtual double resolve(double value, char* params, char** msg);
  virtual void resvCol(char* params);
  using TLnkStage::initialize;
  // Names the keys and their descriptions.
  virtual bool initialize();
  // Settles the library id, loads and binds the library, and writes the configuration file
  // when generate is set.
  virtual bool checkCfg(bool generate);
  // Runs the command stored under the key through the shell; its status is not used.
  virtual void execute(PROXYCFG key);

  // Record read-backs; texts go to the proxy's own heap copies, valid until the next read-back
  // of the same kind or the proxy's end.
  bool loadInit(const std::string& name, double* impulseMatrix, long size, char** paramsOut,
                char** msg);
  bool loadGWav(const std::string& name, double* wave, long waveSize, double* clockTimes,
                char** paramsOut);
  bool loadResv(const std::string& name, double& value, char* params, char** paramsOut);

  // The tag inserted before the last '.' of the file-name part, or appended when that part has
  // none; an empty name stays empty.
  static std::string insertTag(const std::string& name, const std::string& tag);
  // insertTag with "_" and the call number.
  static std::string numbered(const std::string& name, int number);
  // The text without every group below the root whose name, upper-cased, is one of the names
  // (with the white space before it). Groups without a closing ')' stay; their names are
  // appended to unclosed when given.
  static std::string stripParams(const std::string& text, const std::vector<std::string>& names,
                                 std::vector<std::string>* unclosed = nullptr);
  // The platform's name that replaces the OS pattern: "LX64.so", "WIN64.dll" or "WIN32.dll".
  static std::string platformName();
  // A library id names files (the generated configuration file): no folder separator and no
  // "..".
  static bool isPlainName(const std::string& name);

  const std::string& getValue(PROXYCFG key) const { return mCfgVals[key]; }
  bool isBound() const { return mLibHandle != nullptr; }
  AMIInitFn getInitFn() const { return mAMIInit; }
  AMIGetWaveFn getGetWaveFn() const { return mAMIGetWave; }
  AMICloseFn getCloseFn() const { return mAMIClose; }
  AMIResolveFn getResolveFn() const { return mAMIResolve; }
  AMIResolveCloseFn getResolveCloseFn() const { return mAMIResolveClose; }
  void* getAMIHandle() const { return mAMIHandle; }

private:
  void gatherValues(const TAMIParam* tree);
  // A whole model that the tree would also give a chain runs no chain: says which keys are
  // not run here.
  void warnChainNotRun(const TAMIParam& tree) const;
  std::vector<std::string> stripNames() const;
  // The kept copy of that text, made when there is none yet.
  char* keepCopy(const std::string& stripped);
  // Reads the configuration file named by KORVEL_PROXY_CONFG; one that cannot be read, or that
  // holds none of the proxy's keys, is refused.
  void readConfigFile();
  // The library or configuration the parameters name cannot be used: the reason is logged,
  // and AMI_Init fails (a stage proxy's set-up).
  void refuse(const std::string& reason);
  // The text the wrapped library or a read-back put into msg follows the proxy's own lines in
  // the msg of this AMI_Init.
  void passOnMsg(char** msg, const char* before);
  // The state of the file as it was opened (READY also when the loader refused it).
  TInputFile::State bindLibrary(const std::string& path);
  void unbind();
  void closeInstance(void* handle);
  long callInit(double* impulseMatrix, long rowSize, long aggressors, double sampleInterval,
                double bitTime, char* paramsIn, char** paramsOut, char** msg, void*& spare);
  // The step AMI_Init and AMI_GetWave forward with, after the record before the call: when
  // callLibrary is set, the library's call (call() gives its return value) and the record
  // after it (record(name)), named after the load name when there is a command, else after
  // the save name; then settle(), the command under commandKey, and, when there is a load
  // name, the file to load from into source (loadName, or the record after the call when that
  // file is missing). False when the call does not return 1 or the record after it is not
  // written.
  template <typename Call, typename Record, typename Settle>
  bool forward(bool callLibrary, const std::string& saveName, const std::string& loadName,
               PROXYCFG commandKey, Call call, Record record, Settle settle, std::string& source);
  // The file to load from: name, or the fallback, with a message, when name is missing.
  std::string loadSource(const std::string& name, const std::string& fallback);
  // Gives the target a heap copy of the text, or an empty text for "NULL"; the slot keeps it.
  void setText(char** target, const std::string& text, char*& slot);
  // The host's n samples in the proxy's own array, guard values after them; null for null.
  double* stageSamples(const double* host, long n);
  // The host's clock list up to its -1 (at most room entries) in the proxy's own array, with
  // room for one entry a sample and the -1, and guard values after that; for a host that
  // gives no array, an array with an empty list all the same.
  double* stageClocks(const double* host, long n, long room);
  // The host's arrays take what the library or the record (loaded) left in the proxy's, when
  // it fits and is finite; false with a line naming what, where and who made it otherwise.
  bool handBackInit(double* impulseMatrix, long rowSize, long size, bool loaded,
                    const std::string& record);
  bool handBackWave(double* wave, long size, double* clockTimes, long room, bool loaded,
                    const std::string& record);
  // The staged samples: nothing written past them and every one finite; else false with a
  // line naming who wrote past the array, or where the first that is not finite lies (by
  // column of rowSize samples when it is given) and whence it came.
  bool samplesFit(long size, const std::string& library, const std::string& from,
                  const std::string& array, const std::string& what, long rowSize,
                  const std::string& kept) const;
  void refuseResult(const std::string& what) const;
  // As the whole model, what the host handed in: false, with a line, when a sample is not
  // finite (by column of rowSize samples when it is given); nothing of it is then forwarded,
  // as a chain processes nothing of it. A chain's stage sees only what its model checked.
  bool inputFinite(const double* samples, long size, long rowSize, const char* what) const;

  AMIInitFn mAMIInit = nullptr;
  AMIGetWaveFn mAMIGetWave = nullptr;
  AMICloseFn mAMIClose = nullptr;
  AMIResolveFn mAMIResolve = nullptr;
  AMIResolveCloseFn mAMIResolveClose = nullptr;
  TDynLib* mLibHandle = nullptr;
  void* mAMIHandle = nullptr;

  // The wrapped AMI_Init has run, so there is an instance to hand to GetWave and Close.
  bool mInitCalled = false;
  // The named library or configuration was refused.
  bool mRefused = false;
  // The current AMI_Init column of the owning model is an aggressor's.
  bool mAggressorColumn = false;
  // The sample interval and bit time of the last AMI_Init, which size the clock read-back.
  double mInitSampInt = 0.0;
  double mInitBitTime = 0.0;
  // Stripped copies of the parameter texts handed down, each kept while the proxy lives.
  std::list<std::string> mParamCopies;
  // What the wrapped library and the read-back work on, kept from call to call.
  std::vector<double> mSamples;
  std::vector<double> mClocks;
  // Heap copies of read-back texts.
  char* mInitOutText = nullptr;
  char* mInitMsgText = nullptr;
  char* mGWavOutText = nullptr;
  char* mResvOutText = nullptr;
};

}  // namespace KRV

#endif
