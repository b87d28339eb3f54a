#ifndef KRV_TCFGOBJECT_H
#define KRV_TCFGOBJECT_H

#include <istream>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "TObject.h"

namespace KRV {

// Holder of named settings: parallel lists of keys, descriptions and values (all text), set by
// key name ignoring case, read from and written to a configuration file together with the
// objects it owns (getSubCfg).
class TCfgObject : public TObject {
public:
  typedef std::vector<std::string> StrList;
  typedef std::map<std::string, std::string> ValueMap;
  typedef std::map<std::string, int> OrderMap;

  // Prefix of the count entry of a multi-valued key.
  static const char* const sMultTag;

  TCfgObject();
  // multIDs (the key indices of the multi-valued keys) stays the caller's.
  TCfgObject(int numKeys, int numMult, const int* multIDs);
  ~TCfgObject() override;

  TTypeID::ID getTypeID() const override;
  bool isDerivedFrom(TTypeID::ID id) const override;

  // Reads the file into this object and its sub-objects; keys the file does not name become
  // empty. False when the file cannot be opened or a check or value step fails.
  virtual bool parseCfg(const std::string& path);
  // The same from a file the caller opened (and judged) itself; path names it.
  bool parseCfgFrom(std::istream& in, const std::string& path);
  // Writes this object and its sub-objects (sub-objects first) under the file header, whole
  // or not at all; when it cannot be written, getStoreError() says why.
  virtual bool storeCfg(const std::string& path);
  virtual bool checkCfg() = 0;
  // Clears the list and appends the configuration objects this object owns; their number.
  virtual int getSubCfg(std::vector<TCfgObject*>& subs) const;

  void initialize();
  // The first key equal to the name ignoring case gets the value; false when none does.
  bool setCfgVal(const std::string& key, const std::string& value);
  const StrList* getMultValByID(int keyIndex) const;
  void setMultValByID(int keyIndex, const StrList& values);

  // The line reader: first line of each upper-cased key wins; positions count key lines.
  bool parseCfg(std::istream& in, ValueMap& values, OrderMap& order);
  // Values and positions of this object's keys from the maps (empty and -1 when absent).
  bool parseCfgValue(const ValueMap& values, const OrderMap& order);
  // Writes the entries whose keys are not yet in the set, and adds them to it.
  bool storeCfg(std::ostream& out, std::set<std::string>& written);

  int getNumKeys() const { return mNumKeys; }
  const StrList& getCfgKeys() const { return mCfgKeys; }
  const StrList& getCfgDesc() const { return mCfgDesc; }
  const StrList& getCfgVals() const { return mCfgVals; }
  const std::vector<int>& getCfgOrder() const { return mCfgOrder; }
  const std::string& getCfgFile() const { return mCfgFile; }
  const std::string& getStoreError() const { return mStoreError; }

  // The encrypted table that gave this object a value the parameter string did not replace:
  // files that would show the object's values are not written. Empty when none did.
  void setSecretSource(const std::string& table) { mSecretSource = table; }
  const std::string& getSecretSource() const { return mSecretSource; }

protected:
  int mNumKeys;
  int mNumMult;
  const int* mMultIDs;
  std::vector<StrList> mMultVals;
  StrList mCfgDesc;
  StrList mCfgKeys;
  StrList mCfgVals;
  std::vector<int> mCfgOrder;
  std::string mCfgFile;
  std::string mStoreError;
  std::string mSecretSource;

private:
  // This object and, breadth first, the objects below it (each listed sub-object once).
  std::vector<TCfgObject*> collect();
  int multSlot(int keyIndex) const;
};

}  // namespace KRV

#endif
