/*
 * Default behaviour of the configurable-object root: its identity is its address, its type is
 * OBJECT, and dump writes nothing.
 */
#include "TObject.h"

namespace KRV {

TObject::~TObject() = default;

const void* TObject::getObjID() const { return this; }

TTypeID::ID TObject::getTypeID() const { return TTypeID::OBJECT; }

bool TObject::isDerivedFrom(TTypeID::ID id) const { return id == TTypeID::OBJECT; }

void TObject::dump(std::ostream&) const {}

std::ostream& operator<<(std::ostream& os, const TObject& obj) {
  obj.dump(os);
  return os;
}

}  // namespace KRV
