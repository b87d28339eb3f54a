// The C library's file, loader and process functions, defined here in front of it: while an
// input runs each one checks what the library asks for, then calls the real function. A write
// outside the run folder ends the program as a finding (the library wrote where no parameter
// pointed it); a library or command that is not on the lists is refused as a missing one
// would be, since inputs may legitimately name anything.
#include "FuzzSandbox.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace FuzzSandbox {
namespace {

// Replaced whole by setRules. Every check reads its lists from here.
Rules sRules;
// Every wrapper passes straight to the real function while this is false.
bool sActive = false;
std::string sLoadError;  // the refusal the next dlerror() reports

template <typename Fn>
Fn real(const char* name) {
  // RTLD_NEXT finds the next definition after this program's, which is the C library's. Each
  // wrapper caches the result in a function-local static, so the lookup happens once per function.
  void* fn = dlsym(RTLD_NEXT, name);
  if (!fn) {
    std::fprintf(stderr, "fuzz sandbox: no %s in the C library\n", name);
    std::abort();
  }
  return reinterpret_cast<Fn>(fn);
}

// The root itself or anything below it. For example, root "/run" matches "/run" and "/run/a" but
// not "/runx", and an empty root matches nothing.
bool under(const std::string& path, const std::string& root) {
  return !root.empty() && (path == root || (path.size() > root.size() &&
                                            path.compare(0, root.size(), root) == 0 &&
                                            path[root.size()] == '/'));
}

// AT_FDCWD means the working folder. Any other descriptor is resolved through its /proc/self/fd
// link, which readlink does not terminate, so the length n is used. A failure yields "", which
// makes a relative path start at "/".
std::string folderOf(int dirfd) {
  char buf[PATH_MAX];
  if (dirfd == AT_FDCWD) return getcwd(buf, sizeof buf) ? std::string(buf) : std::string();
  const std::string link = "/proc/self/fd/" + std::to_string(dirfd);
  const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

// Absolute and without "." or ".." parts, links not followed.
std::string lexical(int dirfd, const char* path) {
  // The loop runs until at passes the end, so the last part is also seen. For example,
  // "/run/a/../b/./c" becomes "/run/b/c", and a ".." at the top stays at "/".
  std::string full = path[0] == '/' ? std::string(path) : folderOf(dirfd) + "/" + path;
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= full.size()) {
    size_t end = full.find('/', at);
    if (end == std::string::npos) end = full.size();
    const std::string part = full.substr(at, end - at);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string& p : parts) out += "/" + p;
  return out.empty() ? "/" : out;
}

// Where the path really lands: the deepest part that exists with its links resolved, then the
// rest as written.
std::string landing(const std::string& path) {
  // For example, "/run/ln/new/f", with "/run/ln" linking to "/tmp/x" and "new" missing: realpath
  // fails twice, then "/run/ln" resolves, giving "/tmp/x/new/f". If nothing resolves, the path
  // comes back unchanged.
  std::string head = path, tail;
  for (;;) {
    char buf[PATH_MAX];
    if (realpath(head.c_str(), buf)) return std::string(buf) + tail;
    const size_t cut = head.rfind('/');
    if (cut == std::string::npos || head == "/") return path;
    tail = head.substr(cut) + tail;
    head = cut == 0 ? "/" : head.substr(0, cut);
  }
}

enum Verdict { ALLOW, REFUSE };

Verdict checkWrite(const char* op, int dirfd, const char* path) {
  // A null or empty path is left to the real call to reject.
  if (!sActive || !path || !*path) return ALLOW;
  const std::string plain = lexical(dirfd, path);
  const size_t cut = plain.rfind('/');
  // The read-only names are matched only directly inside the run folder and on the path as
  // written. They are refused with EACCES rather than ending the run.
  if (plain.substr(0, cut) == sRules.runDir)
    for (const std::string& name : sRules.readOnlyNames)
      if (plain.compare(cut + 1, std::string::npos, name) == 0) return REFUSE;
  // Resolving links here catches a link inside the run folder that points outside it.
  const std::string place = landing(plain);
  // /dev/null is always allowed.
  if (under(place, sRules.runDir) || place == "/dev/null") return ALLOW;
  for (const std::string& dir : sRules.outputDirs)
    if (under(place, dir)) return ALLOW;
  // Cleared first, so any wrapped call made while reporting goes through unchecked.
  sActive = false;
  std::fprintf(stderr, "fuzz sandbox: %s(\"%s\") would write %s, outside the run folder %s\n",
               op, path, place.c_str(), sRules.runDir.c_str());
  std::abort();
}

// A write is any access mode other than read-only, or create, truncate or append. O_TMPFILE is
// tested as all of its bits because it shares a bit with O_DIRECTORY.
bool writes(int flags) {
  return (flags & O_ACCMODE) != O_RDONLY || (flags & (O_CREAT | O_TRUNC | O_APPEND)) != 0 ||
         (flags & O_TMPFILE) == O_TMPFILE;
}

// A stdio mode writes when it has 'w', 'a' or '+'. A null mode counts as reading.
bool writes(const char* mode) { return mode && std::strpbrk(mode, "wa+") != nullptr; }

// One single-quoted word at text[at], as the library quotes its arguments; false when the
// text there is not one.
bool quotedWord(const std::string& text, size_t& at, std::string& word) {
  // No escapes are handled; the word ends at the next quote. For example, "'a b' x" with at 0
  // gives "a b" and leaves at at 5.
  if (at >= text.size() || text[at] != '\'') return false;
  const size_t end = text.find('\'', at + 1);
  if (end == std::string::npos) return false;
  word = text.substr(at + 1, end - at - 1);
  at = end + 1;
  return true;
}

bool literal(const std::string& text, size_t& at, const char* part) {
  const size_t n = std::strlen(part);
  // at moves only on a match, so a failed literal leaves the position where it was.
  if (text.compare(at, n, part) != 0) return false;
  at += n;
  return true;
}

bool inRun(const std::string& path) {
  // Any ".." anywhere is refused, even inside a name, before the link-resolved path is tested
  // against the run folder. An empty path is refused.
  return !path.empty() && path.find("..") == std::string::npos &&
         under(landing(lexical(AT_FDCWD, path.c_str())), sRules.runDir);
}

// The SPICE stage's command: 'SIM' -b -n -r 'OUT' 'DECK' or 'SIM' -i 'DECK' -o 'BASE', with an
// allowed simulator and both files in the run folder.
bool simulatorCommand(const std::string& cmd) {
  size_t at = 0;
  std::string exe, a, b;
  // The program must equal a listed simulator exactly.
  if (!quotedWord(cmd, at, exe)) return false;
  bool known = false;
  for (const std::string& s : sRules.simulators) known = known || s == exe;
  if (!known) return false;
  const size_t rest = at;
  // Each form must use up the whole command (at == cmd.size()), so anything appended after the
  // last quoted word fails.
  if (literal(cmd, at, " -b -n -r ") && quotedWord(cmd, at, a) && literal(cmd, at, " ") &&
      quotedWord(cmd, at, b) && at == cmd.size())
    return inRun(a) && inRun(b);
  // The position goes back to just after the program for the second form.
  at = rest;
  if (literal(cmd, at, " -i ") && quotedWord(cmd, at, a) && literal(cmd, at, " -o ") &&
      quotedWord(cmd, at, b) && at == cmd.size())
    return inRun(a) && inRun(b);
  return false;
}

bool allowedCommand(const char* cmd) {
  // A listed command matches only when it is the exact same string.
  for (const std::string& c : sRules.commands)
    if (c == cmd) return true;
  return simulatorCommand(cmd);
}

bool allowedLibrary(const char* file) {
  // A name without a folder would be searched in the system's folders.
  if (!file || !std::strchr(file, '/')) return false;
  char buf[PATH_MAX];
  // realpath requires the file to exist and resolves its links. The result must equal a listed
  // path exactly.
  if (!realpath(file, buf)) return false;
  for (const std::string& lib : sRules.libraries)
    if (lib == buf) return true;
  return false;
}

mode_t modeArg(int flags, va_list args) {
  // A third argument is passed only with O_CREAT or O_TMPFILE. It arrives promoted to int, so it
  // is read as int. Otherwise 0 is passed on.
  const bool given = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE;
  return given ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

void setRules(const Rules& rules) { sRules = rules; }
void setActive(bool on) { sActive = on; }

}  // namespace FuzzSandbox

using FuzzSandbox::checkWrite;
using FuzzSandbox::REFUSE;

// REFUSE sets errno to EACCES and makes the wrapper fail. ALLOW lets the real call run. A write
// outside the allowed places never returns, since checkWrite aborts.
#define REFUSED(op, dirfd, path) (checkWrite(op, dirfd, path) == REFUSE && (errno = EACCES, true))

extern "C" {

FILE* fopen(const char* path, const char* mode) {
  // Read-only modes skip the check entirely.
  if (FuzzSandbox::writes(mode) && REFUSED("fopen", AT_FDCWD, path)) return nullptr;
  static auto fn = FuzzSandbox::real<FILE* (*)(const char*, const char*)>("fopen");
  return fn(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
  if (FuzzSandbox::writes(mode) && REFUSED("fopen64", AT_FDCWD, path)) return nullptr;
  static auto fn = FuzzSandbox::real<FILE* (*)(const char*, const char*)>("fopen64");
  return fn(path, mode);
}

FILE* freopen(const char* path, const char* mode, FILE* stream) {
  if (FuzzSandbox::writes(mode) && REFUSED("freopen", AT_FDCWD, path)) return nullptr;
  static auto fn = FuzzSandbox::real<FILE* (*)(const char*, const char*, FILE*)>("freopen");
  return fn(path, mode, stream);
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = FuzzSandbox::modeArg(flags, args);
  va_end(args);
  // The mode is taken from the arguments before the check and is always passed on to the real
  // call.
  if (FuzzSandbox::writes(flags) && REFUSED("open", AT_FDCWD, path)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(const char*, int, ...)>("open");
  return fn(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = FuzzSandbox::modeArg(flags, args);
  va_end(args);
  if (FuzzSandbox::writes(flags) && REFUSED("open64", AT_FDCWD, path)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(const char*, int, ...)>("open64");
  return fn(path, flags, mode);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = FuzzSandbox::modeArg(flags, args);
  va_end(args);
  if (FuzzSandbox::writes(flags) && REFUSED("openat", dirfd, path)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(int, const char*, int, ...)>("openat");
  return fn(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = FuzzSandbox::modeArg(flags, args);
  va_end(args);
  if (FuzzSandbox::writes(flags) && REFUSED("openat64", dirfd, path)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(int, const char*, int, ...)>("openat64");
  return fn(dirfd, path, flags, mode);
}

int creat(const char* path, mode_t mode) {
  // creat always creates or truncates, so it is always checked.
  if (REFUSED("creat", AT_FDCWD, path)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(const char*, mode_t)>("creat");
  return fn(path, mode);
}

int mkdir(const char* path, mode_t mode) noexcept {
  if (REFUSED("mkdir", AT_FDCWD, path)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(const char*, mode_t)>("mkdir");
  return fn(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) noexcept {
  if (REFUSED("mkdirat", dirfd, path)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(int, const char*, mode_t)>("mkdirat");
  return fn(dirfd, path, mode);
}

int rmdir(const char* path) noexcept {
  // Removing a file or folder counts as a write to its path.
  if (REFUSED("rmdir", AT_FDCWD, path)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(const char*)>("rmdir");
  return fn(path);
}

int unlink(const char* path) noexcept {
  if (REFUSED("unlink", AT_FDCWD, path)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(const char*)>("unlink");
  return fn(path);
}

int unlinkat(int dirfd, const char* path, int flags) noexcept {
  if (REFUSED("unlinkat", dirfd, path)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(int, const char*, int)>("unlinkat");
  return fn(dirfd, path, flags);
}

int remove(const char* path) noexcept {
  if (REFUSED("remove", AT_FDCWD, path)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(const char*)>("remove");
  return fn(path);
}

int rename(const char* from, const char* to) noexcept {
  // Both names are checked, because moving a file removes it from its old place.
  if (REFUSED("rename", AT_FDCWD, from) || REFUSED("rename", AT_FDCWD, to)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(const char*, const char*)>("rename");
  return fn(from, to);
}

int renameat(int fromfd, const char* from, int tofd, const char* to) noexcept {
  if (REFUSED("renameat", fromfd, from) || REFUSED("renameat", tofd, to)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(int, const char*, int, const char*)>("renameat");
  return fn(fromfd, from, tofd, to);
}

int link(const char* from, const char* to) noexcept {
  // Only the new name is created, so only it is checked.
  if (REFUSED("link", AT_FDCWD, to)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(const char*, const char*)>("link");
  return fn(from, to);
}

int symlink(const char* target, const char* path) noexcept {
  // The target is only stored as text. Writes made later through the link are caught by landing().
  if (REFUSED("symlink", AT_FDCWD, path)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(const char*, const char*)>("symlink");
  return fn(target, path);
}

int truncate(const char* path, off_t length) noexcept {
  if (REFUSED("truncate", AT_FDCWD, path)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(const char*, off_t)>("truncate");
  return fn(path, length);
}

int mkstemp(char* templ) {
  // The template is checked before its X's are filled in, so its folder part decides.
  if (REFUSED("mkstemp", AT_FDCWD, templ)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(char*)>("mkstemp");
  return fn(templ);
}

int mkstemp64(char* templ) {
  if (REFUSED("mkstemp64", AT_FDCWD, templ)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(char*)>("mkstemp64");
  return fn(templ);
}

int mkostemp(char* templ, int flags) {
  if (REFUSED("mkostemp", AT_FDCWD, templ)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(char*, int)>("mkostemp");
  return fn(templ, flags);
}

int mkstemps(char* templ, int suffix) {
  if (REFUSED("mkstemps", AT_FDCWD, templ)) return -1;
  static auto fn = FuzzSandbox::real<int (*)(char*, int)>("mkstemps");
  return fn(templ, suffix);
}

char* mkdtemp(char* templ) noexcept {
  if (REFUSED("mkdtemp", AT_FDCWD, templ)) return nullptr;
  static auto fn = FuzzSandbox::real<char* (*)(char*)>("mkdtemp");
  return fn(templ);
}

void* dlopen(const char* file, int flags) noexcept {
  // A refusal stores its message for dlerror and returns null as a failed load would. A null file,
  // meaning the program itself, is refused too while active.
  if (FuzzSandbox::sActive && !FuzzSandbox::allowedLibrary(file)) {
    FuzzSandbox::sLoadError = std::string("fuzz sandbox: ") + (file ? file : "(the program)") +
                              " is not a library this run may load";
    return nullptr;
  }
  static auto fn = FuzzSandbox::real<void* (*)(const char*, int)>("dlopen");
  return fn(file, flags);
}

// The stored refusal is reported once. The swap moves it into kept, whose pointer stays valid
// until the next refusal, and the clear empties sLoadError so the next call reaches the real
// dlerror.
char* dlerror() noexcept {
  static std::string kept;
  if (!FuzzSandbox::sLoadError.empty()) {
    kept.swap(FuzzSandbox::sLoadError);
    FuzzSandbox::sLoadError.clear();
    return &kept[0];
  }
  static auto fn = FuzzSandbox::real<char* (*)()>("dlerror");
  return fn();
}

int system(const char* cmd) {
  // Refused like a command the shell does not find.
  if (FuzzSandbox::sActive && cmd && !FuzzSandbox::allowedCommand(cmd)) return 127 << 8;
  static auto fn = FuzzSandbox::real<int (*)(const char*)>("system");
  return fn(cmd);
}

FILE* popen(const char* cmd, const char* mode) {
  // Every popen is refused while active.
  if (FuzzSandbox::sActive) {
    errno = EACCES;
    return nullptr;
  }
  static auto fn = FuzzSandbox::real<FILE* (*)(const char*, const char*)>("popen");
  return fn(cmd, mode);
}

int execve(const char* path, char* const argv[], char* const envp[]) noexcept {
  // Direct exec calls are refused outright while active.
  if (FuzzSandbox::sActive) return errno = EACCES, -1;
  static auto fn = FuzzSandbox::real<int (*)(const char*, char* const*, char* const*)>("execve");
  return fn(path, argv, envp);
}

int execv(const char* path, char* const argv[]) noexcept {
  if (FuzzSandbox::sActive) return errno = EACCES, -1;
  static auto fn = FuzzSandbox::real<int (*)(const char*, char* const*)>("execv");
  return fn(path, argv);
}

int execvp(const char* file, char* const argv[]) noexcept {
  if (FuzzSandbox::sActive) return errno = EACCES, -1;
  static auto fn = FuzzSandbox::real<int (*)(const char*, char* const*)>("execvp");
  return fn(file, argv);
}

int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  // The library starts its shell commands as "/bin/sh -c COMMAND", which is allowed exactly
  // when system() would allow the command.
  if (FuzzSandbox::sActive &&
      !(std::strcmp(path, "/bin/sh") == 0 && argv[0] && argv[1] &&
        std::strcmp(argv[1], "-c") == 0 && argv[2] && !argv[3] &&
        FuzzSandbox::allowedCommand(argv[2])))
    return EACCES;
  static auto fn = FuzzSandbox::real<int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                                             const posix_spawnattr_t*, char* const*,
                                             char* const*)>("posix_spawn");
  return fn(pid, path, actions, attr, argv, envp);
}

int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                 const posix_spawnattr_t* attr, char* const argv[], char* const envp[]) {
  // posix_spawnp is refused outright while active.
  if (FuzzSandbox::sActive) return EACCES;
  static auto fn = FuzzSandbox::real<int (*)(pid_t*, const char*, const posix_spawn_file_actions_t*,
                                             const posix_spawnattr_t*, char* const*,
                                             char* const*)>("posix_spawnp");
  return fn(pid, file, actions, attr, argv, envp);
}

}  // extern "C"
