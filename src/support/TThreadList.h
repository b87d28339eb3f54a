#ifndef KRV_TTHREADLIST_H
#define KRV_TTHREADLIST_H

#include <cstddef>
#include <vector>

namespace KRV {

// A registry of pointers of which every thread sees its own list, so that models running in
// parallel threads fill and empty theirs without touching each other's. The object holds
// nothing itself: the source that owns the registry defines slot() for its element type over
// a thread-local pointer of its own, so that a second copy of the library in the process
// keeps its lists apart too. A list lives on the heap only while it holds something: a
// thread-local object with a destructor would keep the library from being unloaded while its
// thread lives.
template <typename T>
class TThreadList {
public:
  typedef typename std::vector<T*>::const_iterator const_iterator;

  void push_back(T* item) {
    std::vector<T*>*& list = slot();
    if (!list) list = new std::vector<T*>();
    list->push_back(item);
  }
  void pop_back() {
    std::vector<T*>*& list = slot();
    if (!list) return;
    list->pop_back();
    if (list->empty()) clear();
  }
  void clear() {
    std::vector<T*>*& list = slot();
    delete list;
    list = nullptr;
  }
  bool empty() const { return get().empty(); }
  std::size_t size() const { return get().size(); }
  const_iterator begin() const { return get().begin(); }
  const_iterator end() const { return get().end(); }
  // The calling thread's list.
  const std::vector<T*>& get() const {
    static const std::vector<T*> none;
    const std::vector<T*>* list = slot();
    return list ? *list : none;
  }

private:
  static std::vector<T*>*& slot();
};

}  // namespace KRV

#endif
