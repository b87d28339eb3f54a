#ifndef KRV_TOBJECT_H
#define KRV_TOBJECT_H

#include <ostream>

namespace KRV {

// Class identifiers of the configurable-object hierarchy.
struct TTypeID {
  enum ID { OBJECT = 1, CFG_OBJECT = 9 };
};

// Root of the configurable objects (configuration holders, stages, the model).
class TObject {
public:
  virtual ~TObject();
  virtual const void* getObjID() const;
  virtual TTypeID::ID getTypeID() const;
  virtual bool isDerivedFrom(TTypeID::ID id) const;
  virtual void dump(std::ostream& os) const;
};

std::ostream& operator<<(std::ostream& os, const TObject& obj);

}  // namespace KRV

#endif
