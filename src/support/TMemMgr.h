#ifndef KRV_TMEMMGR_H
#define KRV_TMEMMGR_H

#include <cstddef>

namespace KRV {

// Allocator handed to the waveform readers. A null manager everywhere means the ordinary heap;
// memory that came from a manager is the manager's to release.
class TMemMgr {
public:
  virtual ~TMemMgr();
  // A block of the given number of bytes, or null when none is left.
  virtual void* allocate(std::size_t bytes) = 0;
  // Gives a block back to the manager.
  virtual void release(void* block) = 0;
  // Forgets every block at once.
  virtual void clear() = 0;
  // Bytes handed out so far.
  virtual std::size_t usedBytes() const = 0;
  // Bytes still available.
  virtual std::size_t freeBytes() const = 0;
};

}  // namespace KRV

// Allocation through an optional manager. An object allocation retries through the installed
// new-handler and then throws KRV::TException* "TMemMgr::new: Out of memory."; an array
// allocation throws the same when the manager has nothing left.
void* operator new(std::size_t bytes, KRV::TMemMgr* mgr);
void* operator new[](std::size_t bytes, KRV::TMemMgr* mgr);
// Frees the block only when there is no manager.
void operator delete(void* block, KRV::TMemMgr* mgr) noexcept;
void operator delete[](void* block, KRV::TMemMgr* mgr) noexcept;

namespace KRV {

// An array of n values of T from the manager (or the heap).
template <typename T>
T* newArray(std::size_t n, TMemMgr* mgr) {
  return new (mgr) T[n];
}

// Releases an array made by newArray with the same manager.
template <typename T>
void deleteArray(T* array, TMemMgr* mgr) {
  if (array) operator delete[](static_cast<void*>(array), mgr);
}

}  // namespace KRV

#endif
