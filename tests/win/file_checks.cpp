// The file, path and time utilities on the platform they were built for (run natively on Linux
// and under wine on Windows):  file_checks <scratch folder>   exit 0 when every check holds.
// As its own child: file_checks --copy-input <file> (standard input into the file, exit 7) and
// file_checks --try-lock <folder> (exit with the folder lock's outcome).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "TAtomicFile.h"
#include "TDirLock.h"
#include "TEnv.h"
#include "TException.h"
#include "TFileSys.h"
#include "TFileUtil.h"
#include "TOutputFile.h"
#include "TProcess.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

using namespace KRV;

namespace {

int failures = 0;

void check(bool ok, int line, const std::string& what) {
  if (ok) return;
  ++failures;
  std::printf("FAIL line %d: %s\n", line, what.c_str());
}
#define CHECK(cond) check((cond), __LINE__, #cond)

void touch(const std::string& path) { std::ofstream(path.c_str()) << "x\n"; }

std::string readFile(const std::string& path) {
  std::ifstream in(path.c_str(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// This program's own path, to start it as a child.
std::string selfPath() {
#if defined(_WIN32)
  char buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, sizeof buffer);
  return std::string(buffer, n < sizeof buffer ? n : 0);
#else
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
#endif
}

int childMode(const std::string& mode, const std::string& arg) {
  if (mode == "--copy-input") {
#if defined(_WIN32)
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    std::ofstream out(arg.c_str(), std::ios::binary);
    out << std::cin.rdbuf();
    return out ? 7 : 1;
  }
  if (mode == "--try-lock") {
    TDirLock lock;
    return 10 + static_cast<int>(lock.acquire(arg));
  }
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return childMode(argv[1], argv[2]);
  if (argc != 2) {
    std::printf("usage: file_checks <scratch folder>\n");
    return 2;
  }
  std::string scratch = argv[1];
#if defined(_WIN32)
  // As a Windows program names it: the drive through which wine shows the Unix files.
  const char sep = '\\';
  for (char& c : scratch)
    if (c == '/') c = sep;
  if (!scratch.empty() && scratch[0] == sep) scratch = "Z:" + scratch;
#else
  const char sep = '/';
#endif
  const std::string root = scratch + sep + "files";

  // Folders made through either separator where the platform takes both.
  makeDirs(root + sep + "a" + sep + "b" + sep, false);
  CHECK(TFileUtil::isDirectory(root + sep + "a" + sep + "b" + sep));
  CHECK(TFileUtil::isDirectory(root + "/a/"));
  CHECK(!TFileUtil::isDirectory(root + sep + "a"));
  CHECK(TFileUtil::exists(root + sep + "a" + sep));
  CHECK(!TFileUtil::exists(root + sep + "none" + sep));

  const std::string dir = root + sep + "a" + sep;
  for (const char* name : {"one.tr0", "two.tr0", "three.raw"}) {
    TFileSys::removeFile(dir + name);
    touch(dir + name);
  }
  TFileUtil::StrList names;
  CHECK(TFileUtil::listFiles(dir + "*.tr0", names) == 2);
  CHECK(TFileUtil::listFiles(dir, names) == 4);  // the three files and folder b
  CHECK(TFileUtil::listFiles(root + sep + "a", names) == 0);
  CHECK(TFileUtil::exists("  " + dir + "one.tr0 \n"));
  CHECK(TFileUtil::getFileName(dir + "one.tr0") == "one");

  const std::string full = TFileUtil::getFullPath(dir + "one.tr0");
  const std::string folder = TFileUtil::getFileRoot(dir + "one.tr0");
  CHECK(TFileUtil::exists(folder + sep + "one.tr0"));
#if defined(_WIN32)
  CHECK(full.size() > 3 && full[1] == ':' && full[2] == '\\');
  // Absolute whether or not it exists.
  CHECK(TFileUtil::getFullPath("no\\such\\file.txt").find(":\\") == 1);
  // Creation times: a file made later is not older, equal times count as older.
  CHECK(TFileUtil::isOlder(dir + "one.tr0", dir + "three.raw"));
  CHECK(TFileUtil::isOlder(dir + "one.tr0", dir + "one.tr0"));
#else
  CHECK(!full.empty() && full[0] == '/');
  CHECK(TFileUtil::getFullPath("no/such/file.txt").empty());
  CHECK(!TFileUtil::isOlder(dir + "one.tr0", dir + "one.tr0"));
#endif
  CHECK(TFileUtil::isOlder(dir + "one.tr0", dir + "missing"));

  // A unique name beside the others.
  std::string templ = dir + "tmpXXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  CHECK(TFileUtil::makeTempFile(buf.data(), static_cast<int>(buf.size())) != nullptr);
  CHECK(std::string(buf.data()) != templ);
  TFileSys::removeFile(buf.data());

  // A file written whole replaces an older one of its name (Windows: moved over it), and one
  // that cannot be made says why.
  {
    const std::string target = dir + "record.txt";
    touch(target);
    TAtomicFile file(target);
    CHECK(file.open());
    file.stream() << "line one\nline two\n";
    CHECK(file.commit());
    std::ifstream in(target.c_str());
    std::string first, second;
    std::getline(in, first);
    std::getline(in, second);
    CHECK(first == "line one" || first == "line one\r");
    CHECK(second == "line two" || second == "line two\r");
    in.close();
    names.clear();
    CHECK(TFileUtil::listFiles(dir, names) == 5);  // the three files, folder b, the record
    TAtomicFile nowhere(dir + "none" + sep + "record.txt");
    CHECK(!nowhere.open() && !nowhere.commit() && !nowhere.error().empty());
    TFileSys::removeFile(target);
  }

  // A file written in place (the log): made new or emptied where it stands, with the
  // platform's line ends; a folder at the name is refused by it and by a file written whole.
  {
    const std::string log = dir + "log.txt";
    touch(log);
    TOutputFile file;
    CHECK(file.open(log));
    file << "first\n";
    CHECK(file.tellp() == 6);
    CHECK(file.close());
    std::ifstream in(log.c_str());
    std::string first, rest;
    std::getline(in, first);
    CHECK(first == "first" || first == "first\r");
    CHECK(!std::getline(in, rest));
    in.close();
    CHECK(!file.open(dir + "b"));
    CHECK(!file.error().empty());
    TAtomicFile whole(dir + "b");
    CHECK(!whole.open() && !whole.error().empty());
    CHECK(TFileUtil::isDirectory(dir + "b" + sep));
    TFileSys::removeFile(log);
  }

  // A child process gets the environment without the pass phrase of encrypted data files.
  {
#if defined(_WIN32)
    _putenv_s(TEnv::PASSPHRASE_VAR, "not-for-children");
    _putenv_s("KORVEL_FILE_CHECKS", "seen");
    const std::string listing = "set";
#else
    setenv(TEnv::PASSPHRASE_VAR, "not-for-children", 1);
    setenv("KORVEL_FILE_CHECKS", "seen", 1);
    const std::string listing = "env";
#endif
    const std::string envFile = dir + "child.env";
    CHECK(TProcess::runShell(listing + " > " + TProcess::quoteArg(envFile)) == 0);
    std::ifstream in(envFile.c_str());
    std::string text, line;
    while (std::getline(in, line)) text += line + "\n";
    in.close();
    CHECK(text.find("KORVEL_FILE_CHECKS=seen") != std::string::npos);
    CHECK(text.find("not-for-children") == std::string::npos);
    CHECK(std::string(std::getenv(TEnv::PASSPHRASE_VAR)) == "not-for-children");
    CHECK(TProcess::runShell("exit 3") == 3);
    TFileSys::removeFile(envFile);
  }

  // A child's standard input fed through a pipe arrives whole, far beyond the pipe's buffer; a
  // child that does not read it ends the feed.
  {
    const std::string self = TProcess::quoteArg(selfPath());
    std::string input;
    for (int i = 0; input.size() < 2000000; ++i) input += "line " + std::to_string(i) + "\r\n";
    input += std::string("\0\x1a\xff end", 8);
    const std::string copy = dir + "fed.txt";
    CHECK(TProcess::runShellFed(self + " --copy-input " + TProcess::quoteArg(copy), input, true) == 7);
    CHECK(readFile(copy) == input);
    CHECK(TProcess::runShellFed("exit 5", input, true) == 5);
    TFileSys::removeFile(copy);

    // A folder's lock: one owner at a time, in this process or another; released, it is free.
    const std::string folder = dir + "locked";
    CHECK(TFileSys::makeDir(folder));
    TDirLock first, second;
    CHECK(first.acquire(folder) == TDirLock::LOCKED);
    CHECK(second.acquire(folder) == TDirLock::HELD_ELSEWHERE);
    const std::string tryLock = self + " --try-lock " + TProcess::quoteArg(folder);
    CHECK(TProcess::runShell(tryLock) == 10 + TDirLock::HELD_ELSEWHERE);
    CHECK(first.createEntry("a.sp"));
    CHECK(!first.createEntry("a.sp"));
    std::vector<std::string> names;
    CHECK(first.listEntries(names) && names.size() == 1 && names[0] == "a.sp");
    CHECK(!first.removeFolder());  // not empty: it stays, the lock goes
    CHECK(!first.held());
    CHECK(TProcess::runShell(tryLock) == 10 + TDirLock::LOCKED);
    CHECK(second.acquire(folder) == TDirLock::LOCKED);
    CHECK(second.removeEntry("a.sp"));
    CHECK(!second.removeEntry("..\\x"));
    CHECK(second.removeFolder());
    CHECK(!TFileUtil::exists(folder + sep));
    CHECK(first.acquire(folder) == TDirLock::NOT_LOCKABLE);
  }

  double cpu = -1.0;
  try {
    cpu = getCPU();
  } catch (const TException& e) {
    std::printf("getCPU: %s\n", e.what());
  }
  CHECK(cpu >= 0.0);
  const std::string stamp = getTimeStamp();
  CHECK(stamp.size() == 14 && stamp.find_first_not_of("0123456789") == std::string::npos);

  for (const char* name : {"one.tr0", "two.tr0", "three.raw"}) TFileSys::removeFile(dir + name);
  std::printf("%d failures\n", failures);
  return failures == 0 ? 0 : 1;
}
