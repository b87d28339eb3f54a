#ifndef KRV_TDIRLOCK_H
#define KRV_TDIRLOCK_H

#include <string>
#include <vector>

namespace KRV {

// An exclusive lock on a folder, held through an open handle of the folder itself for as long
// as its owner lives: the system drops it when the owner closes it or its process ends, however
// it ends. A folder whose lock can be taken therefore belongs to no live owner, in this process
// or any other. POSIX: flock on the folder's descriptor (held per open descriptor, so two
// owners in one process exclude each other too). Windows: the folder opened with delete access
// and without letting others delete, which no second such open can share.
class TDirLock {
public:
  TDirLock();
  ~TDirLock();  // releases the lock
  TDirLock(const TDirLock&) = delete;
  TDirLock& operator=(const TDirLock&) = delete;

  enum Outcome {
    LOCKED,          // the lock is now held
    HELD_ELSEWHERE,  // another owner holds it
    NOT_LOCKABLE     // no folder at the path (a link is never followed), or one that cannot be locked
  };
  // Takes the lock of the folder without waiting. A lock held before is released first.
  Outcome acquire(const std::string& path);
  // True while the lock is held on the folder the path names now: one that was removed, or
  // replaced under its name, between the path's making and its locking is not it.
  bool holdsPath() const;
  bool held() const;
  const std::string& path() const { return mPath; }
  // True when the locked folder belongs to the user the process runs as (POSIX: its owner is
  // the effective user; Windows: its owner is the process's user, or the owner the process
  // gives the objects it makes, which for an administrator may be the Administrators group).
  bool ownedByUser() const;

  // The names in the locked folder, except "." and ".."; false when it cannot be listed.
  bool listEntries(std::vector<std::string>& names) const;
  // Removes the file of that name from the locked folder: a link is removed itself, never
  // followed; a folder is not removed. False on any failure.
  bool removeEntry(const std::string& name) const;
  // Makes a new, empty file of that name in the locked folder (never through a link).
  bool createEntry(const std::string& name) const;
  // Removes the locked folder when it is empty and releases the lock, which goes in any case;
  // false when the folder stays.
  bool removeFolder();
  void release();

private:
  // A name of the folder's own entries: no separator, not "." nor "..".
  static bool plainName(const std::string& name);

  std::string mPath;
#if defined(_WIN32)
  void* mHandle;
#else
  int mFd;
#endif
};

}  // namespace KRV

#endif
