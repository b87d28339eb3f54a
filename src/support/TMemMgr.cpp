/*
 * Placement new and delete that take an optional TMemMgr: a null manager uses the ordinary heap,
 * otherwise blocks come from allocate, and running out throws a TException pointer.
 */
#include "TMemMgr.h"

#include <new>

#include "TException.h"

namespace KRV {

TMemMgr::~TMemMgr() {}

}  // namespace KRV

namespace {

[[noreturn]] void outOfMemory() {
  throw new KRV::TException("TMemMgr::new: Out of memory.", "TMemMgr", 52);
}

}  // namespace

void* operator new(std::size_t bytes, KRV::TMemMgr* mgr) {
  // A zero-byte request becomes one byte, so every allocation gets a block.
  if (bytes == 0) bytes = 1;
  if (!mgr) return ::operator new(bytes);
  // Retries after each call of the new-handler, as the global operator new does.
  for (;;) {
    if (void* block = mgr->allocate(bytes)) return block;
    std::new_handler handler = std::get_new_handler();
    if (!handler) outOfMemory();
    handler();
  }
}

void* operator new[](std::size_t bytes, KRV::TMemMgr* mgr) {
  if (bytes == 0) bytes = 1;
  if (!mgr) return ::operator new[](bytes);
  // A non-throwing null here would let the caller construct into nothing.
  if (void* block = mgr->allocate(bytes)) return block;
  outOfMemory();
}

void operator delete(void* block, KRV::TMemMgr* mgr) noexcept {
  // A block from a manager is left for the manager to release; this form also runs when a
  // constructor throws after placement new.
  if (!mgr) ::operator delete(block);
}

void operator delete[](void* block, KRV::TMemMgr* mgr) noexcept {
  if (!mgr) ::operator delete[](block);
}
