/*
 * Implements the process-wide logger: one instance made on first use, whose lines are built from
 * printf-style arguments, masked for hidden texts and then sent to the log file, the console, the
 * calling thread's attached stream and a callback. Text lines take the form letter[NNN]: text
 * through textLine and go out through writeTextLine. Coded lines take the form [letter code] text,
 * and their format comes from the description table that initMsg builds from the per-level code
 * ranges that initStatic fills. mLock serialises the file, console, descriptions and callback,
 * while mHideLock guards the hidden list that masked reads before any line is written. A log file
 * whose write fails is dropped, and a WARNING follows the line that found it; a FATAL line throws
 * a TException pointer once it has been written.
 */
#include "TLogger.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "TDouble.h"
#include "TException.h"
#include "TObject.h"
#include "TOutputFile.h"
#include "TTextUtil.h"

namespace KRV {

// Stored with release and loaded with acquire in getInstance, so a thread that sees the pointer
// also sees the constructed logger; creation and reset also take instanceLock.
std::atomic<TLogger*> TLogger::sLogger(nullptr);
// Indexed by MsgLevel and filled once by initStatic through fillStatics.
int TLogger::sOffset[TLogger::NUM_LEVELS];
int TLogger::sMaxCode[TLogger::NUM_LEVELS];
char TLogger::sLevelCh[TLogger::NUM_LEVELS];

namespace {

// Creation and reset of the logger; lines never take it.
std::mutex& instanceLock() {
  static std::mutex lock;
  return lock;
}

// Each logger gets a new number, so that a thread's stream attached to a logger that was
// reset since is not used by the next one.
std::atomic<unsigned> sGeneration(0);

// The stream a thread attached, with the generation of the logger it was attached under;
// getAMIStream gives the stream only while that generation is still current.
struct AttachedStream {
  std::ostream* stream = nullptr;
  unsigned generation = 0;
};
// Per thread, so one thread's msg stream never receives lines logged by another thread.
thread_local AttachedStream tAttached;

// Fills the level tables once, whichever thread arrives first; the constructor, levelChar and
// hasLineForm call it before they read the tables.
void fillStatics() {
  static std::once_flag filled;
  std::call_once(filled, [] { TLogger::initStatic(); });
}

// A longer output is cut at MAX_TEXT characters, a null format counts as empty, and a formatting
// failure (negative return) gives an empty string.
std::string vformat(const char* format, va_list args) {
  char buffer[TLogger::MAX_TEXT + 1];
  int n = std::vsnprintf(buffer, sizeof buffer, format ? format : "", args);
  if (n < 0) return std::string();
  return std::string(buffer);  // vsnprintf already cut it at MAX_TEXT
}

// Indexed by MsgLevel; writeCodeLine takes the callback only for FATAL through COMMUNICATION, so
// neither level 0 nor DEBUG ever indexes this table.
const char* const kCallbackPattern[] = {
    nullptr,
    "logMessages FATAL   {%s}",
    "logMessages ERROR   {%s}",
    "logMessages WARNING {%s}",
    "logMessages INFO    {%s}",
    "logMessages COMMAND {%s}",
    "logMessages COMMUNICATION {%s}",
};

// ASCII only, independent of the locale.
bool isWordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// An occurrence at [pos, end) stands alone: a hidden "0.1" is not masked inside 10.15 or x0.1.
bool standsAlone(const std::string& line, size_t pos, size_t end) {
  if (pos > 0) {
    const char before = line[pos - 1];
    if (isWordChar(before)) return false;
    // A '.' before the match continues a number only when a digit precedes it: "0.1" inside
    // "10.15" fails on the '1' before it, and "5" in "3.5" fails here.
    if (before == '.' && pos > 1 && isClassicDigit(line[pos - 2])) return false;
  }
  if (end < line.size()) {
    const char after = line[end];
    if (isWordChar(after)) return false;
    // A trailing '.' still counts as standing alone: in "was 10." the hidden "10" is masked, but
    // in "10.5" it is not.
    if (after == '.' && end + 1 < line.size() && isClassicDigit(line[end + 1])) return false;
  }
  return true;
}

// "[NNN]: " (or the utilities' "[NNNN]: ") at the start of a text.
bool hasCatalogueForm(const std::string& text) {
  // At least one digit is needed, with no upper limit on how many: "[12]: x" passes, while "[]: x"
  // fails.
  size_t i = 1;
  if (text.empty() || text[0] != '[') return false;
  while (i < text.size() && isClassicDigit(text[i])) ++i;
  return i > 1 && text.compare(i, 3, "]: ") == 0;
}

}  // namespace

// Every line of the log and of msg reads "X[NNN]: text": a text that carries no catalogue
// number gets the number of free text, 0, and the line breaks inside a text become blanks, so
// that no line of it stands without its form.
std::string TLogger::textLine(char letter, const std::string& text) {
  std::string line(1, letter);
  if (!hasCatalogueForm(text)) line += "[000]: ";
  line.reserve(line.size() + text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A CR that precedes an LF is dropped, so "a\r\nb" becomes "a b" with one blank.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    line += c == '\n' || c == '\r' ? ' ' : c;
  }
  // The cut comes after the prefix has been added, so the whole line, prefix included, is at most
  // MAX_TEXT.
  if (line.size() > static_cast<size_t>(MAX_TEXT)) line.resize(MAX_TEXT);
  return line;
}

bool TLogger::hasLineForm(const std::string& line) {
  fillStatics();
  // The first character must be one of the eight level letters, the blank of NONE included.
  if (line.empty() || std::memchr(sLevelCh, line[0], NUM_LEVELS) == nullptr) return false;
  return hasCatalogueForm(line.substr(1));
}

namespace {

// Changes only ASCII letters, so the copy matches the original byte for byte in length and
// position; masked relies on this to replace the same range in both copies.
std::string upperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The forms of a hidden text that lines may carry: the text, and when a number starts it, that
// number as written (when something follows it), in the general form of six digits (as
// stringify and %g print it) and in the shortest form that reads back the same.
std::vector<std::string> hiddenForms(const std::string& text) {
  std::vector<std::string> forms = {text};
  size_t used = 0;
  double value = 0.0;
  try {
    value = TDouble::valueOf(text, used);
  } catch (const std::string&) {
    // A text that does not begin with a number is hidden only as written.
    return forms;
  }
  size_t from = 0;
  while (from < used && (text[from] == ' ' || text[from] == '\t')) ++from;
  // "0.40" adds nothing here because the number takes the whole text; "-2.71828dB" adds
  // "-2.71828".
  if (used < text.size()) forms.push_back(text.substr(from, used - from));
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%g", value);
  forms.push_back(buffer);
  // Tries 1 to 17 significant digits and stops at the first that reads back equal; 0.40 stops at 1
  // digit with "0.4". The duplicates this yields are dropped in hideTexts.
  for (int digits = 1; digits <= 17; ++digits) {
    std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    if (std::strtod(buffer, nullptr) == value) break;
  }
  forms.push_back(buffer);
  return forms;
}

// The pattern holds a single %s, and the result is cut at MAX_TEXT.
std::string formatOne(const char* format, const std::string& arg) {
  char buffer[TLogger::MAX_TEXT + 1];
  std::snprintf(buffer, sizeof buffer, format, arg.c_str());
  return buffer;
}

}  // namespace

void TLogger::initStatic() {
  // Level L holds codes from offset + 1 to maxCode - 1. ERROR holds only 2001 and INFO holds 6001
  // and 6002, while NONE, FATAL, WARNING, COMMAND, COMMUNICATION and DEBUG hold none.
  static const int offset[NUM_LEVELS] = {0, 1000, 2000, 4000, 6000, 7000, 8000, 9000};
  static const int maxCode[NUM_LEVELS] = {0, 1001, 2002, 4001, 6003, 7001, 8001, 9001};
  static const char letters[NUM_LEVELS] = {' ', 'F', 'E', 'W', 'I', 'C', 'M', 'D'};
  for (int i = 0; i < NUM_LEVELS; ++i) {
    sOffset[i] = offset[i];
    sMaxCode[i] = maxCode[i];
    sLevelCh[i] = letters[i];
  }
}

// The fast path takes no lock; the second load under the lock makes two racing first callers build
// only one logger.
TLogger* TLogger::getInstance() {
  TLogger* logger = sLogger.load(std::memory_order_acquire);
  if (logger) return logger;
  std::lock_guard<std::mutex> hold(instanceLock());
  logger = sLogger.load(std::memory_order_relaxed);
  if (!logger) {
    logger = new TLogger();
    sLogger.store(logger, std::memory_order_release);
  }
  return logger;
}

const char* const TLogger::HIDDEN = "(hidden)";

// A threshold of 8 (NUM_LEVELS) lets every level through DEBUG pass the level >= mThreshold test.
TLogger::TLogger() : mLogFile(nullptr), mThreshold(8), mEchoOut(false), mHiding(false) {
  fillStatics();
  // The new generation makes streams attached under an earlier logger unusable.
  ++sGeneration;
  initMsg();
}

TLogger::~TLogger() { closeLogFile(); }

void TLogger::closeLogFile() {
  // A stream handed to setLogFile(std::ofstream*) is deleted here as well.
  delete mLogFile;  // which closes it
  mLogFile = nullptr;
}

// Only while no other thread logs: at unload, or in a test.
void TLogger::reset() {
  std::lock_guard<std::mutex> hold(instanceLock());
  TLogger* logger = sLogger.load(std::memory_order_acquire);
  if (!logger) return;
  // A log file that received nothing is removed from disk.
  if (logger->mLogFile && !logger->mLogPath.empty() && logger->mLogFile->tellp() == 0) {
    logger->closeLogFile();
    std::remove(logger->mLogPath.c_str());
  }
  if (std::ostream* stream = logger->getAMIStream()) {
    // Only the calling thread's stream is emptied; clear() resets its error flags.
    if (auto* text = dynamic_cast<std::ostringstream*>(stream)) text->str(std::string());
    stream->clear();
  }
  tAttached = AttachedStream();
  sLogger.store(nullptr, std::memory_order_release);
  delete logger;
}

char TLogger::levelChar(MsgLevel level) {
  fillStatics();
  return (level >= 0 && level < NUM_LEVELS) ? sLevelCh[level] : '?';
}

void TLogger::setAMIStream(std::ostream* stream) {
  tAttached.stream = stream;
  tAttached.generation = sGeneration.load();
}

std::ostream* TLogger::getAMIStream() const {
  return tAttached.generation == sGeneration.load() ? tAttached.stream : nullptr;
}

bool TLogger::hasLogFile() const {
  std::lock_guard<std::mutex> hold(mLock);
  return mLogFile != nullptr;
}

void TLogger::setCallback(Callback callback) {
  std::lock_guard<std::mutex> hold(mLock);
  mCallback = std::move(callback);
}

// Texts are kept upper-cased; a text that is already listed for the same owner is skipped. The
// same text under two owners is kept twice, so that one owner's showTexts leaves the other's
// masking in place.
void TLogger::hideTexts(const void* owner, const std::vector<std::string>& texts) {
  std::lock_guard<std::mutex> hold(mHideLock);
  for (const std::string& given : texts) {
    for (const std::string& form : hiddenForms(given)) {
      const std::string text = upperAscii(form);
      if (text.empty()) continue;
      bool known = false;
      for (const auto& entry : mHidden)
        known = known || (entry.first == owner && entry.second == text);
      if (!known) mHidden.emplace_back(owner, text);
    }
  }
  // Longer texts first, so that a hidden "0.25,1" is masked whole before its "1" is looked at.
  std::stable_sort(mHidden.begin(), mHidden.end(),
                   [](const std::pair<const void*, std::string>& a,
                      const std::pair<const void*, std::string>& b) {
                     return a.second.size() > b.second.size();
                   });
  // Lets masked skip the lock and the search entirely while nothing is hidden.
  mHiding = !mHidden.empty();
}

void TLogger::showTexts(const void* owner) {
  std::lock_guard<std::mutex> hold(mHideLock);
  mHidden.erase(std::remove_if(mHidden.begin(), mHidden.end(),
                               [owner](const std::pair<const void*, std::string>& entry) {
                                 return entry.first == owner;
                               }),
                mHidden.end());
  mHiding = !mHidden.empty();
}

// Found in an upper-cased copy, so that every case of a hidden text is masked; both copies
// change alike ("(hidden)" has no letter to case).
std::string TLogger::masked(const std::string& text) const {
  if (!mHiding) return text;
  std::lock_guard<std::mutex> hold(mHideLock);
  std::string line = text;
  std::string upper = upperAscii(text);
  const size_t mark = std::strlen(HIDDEN);
  for (const auto& entry : mHidden) {
    const std::string& hidden = entry.second;
    // After a replacement the search resumes past the mark; after a rejected hit it moves on by
    // one. The mark goes into upper in lower case, so no upper-cased hidden text can match inside
    // it. With "1" hidden, "x1 1" becomes "x1 (hidden)".
    for (size_t pos = upper.find(hidden); pos != std::string::npos; pos = upper.find(hidden, pos)) {
      if (standsAlone(upper, pos, pos + hidden.size())) {
        line.replace(pos, hidden.size(), HIDDEN);
        upper.replace(pos, hidden.size(), HIDDEN);
        pos += mark;
      } else {
        ++pos;
      }
    }
  }
  return line;
}

bool TLogger::isHidden(const std::string& text) const {
  // An empty text never counts as hidden.
  return mHiding && !text.empty() && masked(text) != text;
}

std::string TLogger::dropFailedLogFile() {
  // A stream still in a good state means the write went well, so there is nothing to report.
  if (!mLogFile || *mLogFile) return std::string();
  std::string name, reason = "a write failed";
  if (auto* file = dynamic_cast<TOutputFile*>(mLogFile)) {
    name = mLogPath + " ";
    if (!file->close()) reason = file->error();
  }
  closeLogFile();
  return "The log file " + name + "cannot be written (" + reason +
         "); no log file is kept from here on";
}

// A successful write to the log file returns at once, so the console does not get the line.
std::string TLogger::writeTextLine(MsgLevel level, const std::string& line) {
  std::lock_guard<std::mutex> hold(mLock);
  std::string failed;
  if (mLogFile) {
    *mLogFile << line << std::endl;
    failed = dropFailedLogFile();
    if (failed.empty()) return failed;
  }
  // No log file, or one that lost the line: the console gets it.
  if (level == FATAL) {
    std::cerr << line << std::endl;
  } else if (mEchoOut) {
    std::cout << line << std::endl;
  }
  return failed;
}

void TLogger::logMsg(MsgLevel level, const char* format, ...) {
  if (level >= mThreshold) return;
  va_list args;
  va_start(args, format);
  const std::string line = masked(textLine(levelChar(level), vformat(format, args)));
  va_end(args);

  const std::string failed = writeTextLine(level, line);
  // Written outside mLock because the attached stream belongs to this thread.
  if (std::ostream* stream = getAMIStream()) *stream << line << std::endl;
  // Logged after mLock is released, because logMsg takes it again; the file is dropped by then, so
  // the warning goes to the console.
  if (!failed.empty()) logMsg(WARNING, "%s", failed.c_str());

  // The exception carries the line as written, already masked.
  if (level == FATAL) throw new TException(line.c_str(), "TLogger", __LINE__);
}

void TLogger::logCodeText(MsgLevel level, MsgCode code, const char* format, va_list args) {
  std::string text = vformat(format, args);
  // INF_TEXT writes no line: its formatted text replaces the description of 6001 (index 6001 -
  // 6000 - 1 = 0).
  if (code == INF_TEXT) {
    std::lock_guard<std::mutex> hold(mLock);
    std::vector<std::string>& table = mMsgDesc[INFO];
    int index = INF_TEXT - sOffset[INFO] - 1;
    if (index >= 0 && index < static_cast<int>(table.size())) table[index] = text;
    return;
  }
  writeCodeLine(level, code, text.c_str());
}

void TLogger::logMsg(MsgLevel level, int number, ...) {
  if (level >= mThreshold) return;
  const MsgCode code = static_cast<MsgCode>(number);
  // When there is no description (NO_CODE, INF_TEXT or a code outside the table), the first
  // variadic argument is used as the text itself, so it must be a const char*.
  std::string format = "%s";
  if (code != NO_CODE && code != INF_TEXT) {
    std::lock_guard<std::mutex> hold(mLock);  // code 6001 rewrites its description
    const char* desc = getMsgDesc(code);
    // The description is copied under the lock because logCodeText may rewrite it.
    if (desc) format = desc;
  }
  va_list args;
  va_start(args, number);
  logCodeText(level, code, format.c_str(), args);
  va_end(args);
}

void TLogger::writeCodeLine(MsgLevel level, MsgCode code, const char* text) {
  char buffer[MAX_TEXT + 1];
  // ERROR with 2001 gives "[E2001] error when operating file IO."; %04d pads a short code, so 5
  // gives "[E0005]".
  std::snprintf(buffer, sizeof buffer, "[%c%04d] %s", levelChar(level), static_cast<int>(code), text);
  const std::string line = masked(buffer);

  Callback callback;
  std::string failed;
  {
    std::lock_guard<std::mutex> hold(mLock);
    // COMMUNICATION lines reach only the callback.
    if (level != COMMUNICATION) {
      if (mLogFile) {
        *mLogFile << line << std::endl;
        failed = dropFailedLogFile();
      }
      if (mEchoOut) {
        std::cout << line << std::endl;
      } else if (level == FATAL || level == ERROR) {
        std::cerr << line << std::endl;
      }
    }
    // Copied under the lock and called after it is released, so a callback that logs does not
    // deadlock on the non-recursive mutex.
    if (level >= FATAL && level <= COMMUNICATION) callback = mCallback;
  }
  if (level != COMMUNICATION)
    if (std::ostream* stream = getAMIStream()) *stream << line << std::endl;
  if (callback) callback(formatOne(kCallbackPattern[level], line));
  if (!failed.empty()) logMsg(WARNING, "%s", failed.c_str());

  // The exception text is the masked text, without the bracket prefix.
  if (level == FATAL) throw new TException(masked(text).c_str(), "TLogger", __LINE__);
}

// Passes the text as the argument of "%s", so its own % signs are never read as a format.
void TLogger::logInfo(const char* text) { logMsg(INFO, NO_CODE, text ? text : ""); }

// The caller's text is formatted first and passed as one argument; for a code with a description,
// that description becomes the format applied to it.
void TLogger::logAt(MsgLevel level, MsgCode code, const char* format, va_list args) {
  if (level >= mThreshold) return;
  std::string text = vformat(format, args);
  logMsg(level, code, text.c_str());
}

void TLogger::logInfo(MsgCode code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logAt(INFO, code, format, args);
  va_end(args);
}

void TLogger::logCommand(MsgCode code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logAt(COMMAND, code, format, args);
  va_end(args);
}

void TLogger::logComm(MsgCode code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logAt(COMMUNICATION, code, format, args);
  va_end(args);
}

void TLogger::logDebug(MsgCode code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logAt(DEBUG, code, format, args);
  va_end(args);
}

// The object is dumped only into the log file; with none, nothing is written.
void TLogger::logObject(const TObject& obj) {
  std::string failed;
  {
    std::lock_guard<std::mutex> hold(mLock);
    if (!mLogFile) return;
    obj.dump(*mLogFile);
    *mLogFile << std::endl;
    failed = dropFailedLogFile();
  }
  if (!failed.empty()) logMsg(WARNING, "%s", failed.c_str());
}

void TLogger::printOut(const std::string& text) {
  // Held so the text is not interleaved with the logger's own console lines.
  std::lock_guard<std::mutex> hold(mLock);
  std::cout << text << std::flush;
}

TLogger::MsgCode TLogger::setLogFile(const std::string& path, std::string* reason) {
  std::lock_guard<std::mutex> hold(mLock);
  // The previous file is closed, and the path stored, even when the new file then fails to open.
  closeLogFile();
  mLogPath = path;
  // Written line by line for the process's life, so in place; never through a planted link,
  // and never blocking AMI_Init on a FIFO.
  auto* file = new TOutputFile();
  if (!file->open(path)) {
    if (reason) *reason = file->error();
    // Dropped, so that lines reach the console again instead of vanishing.
    delete file;
    return ERR_FILE_IO;
  }
  mLogFile = file;
  return INF_OK;
}

// The stream becomes the logger's, deleted at close; a null stream closes the current file and
// returns ERR_FILE_IO.
TLogger::MsgCode TLogger::setLogFile(std::ofstream* stream) {
  std::lock_guard<std::mutex> hold(mLock);
  closeLogFile();
  if (!stream) return ERR_FILE_IO;
  mLogFile = stream;
  return INF_OK;
}

// 6002 falls in INFO (6000 < 6002 < 6003), index 1, and gives "OK."; 2000 or 6003 lie in no range
// and give null.
const char* TLogger::getMsgDesc(int code) const {
  for (int level = 0; level < NUM_LEVELS; ++level) {
    if (code > sOffset[level] && code < sMaxCode[level]) {
      const std::vector<std::string>& table = mMsgDesc[level];
      size_t index = static_cast<size_t>(code - sOffset[level] - 1);
      return index < table.size() ? table[index].c_str() : nullptr;
    }
  }
  return nullptr;
}

const char* TLogger::getMsgDesc(const std::string& text) const {
  // Skips the level letter and reads the digits, so "E2001" gives 2001; a text with no digits
  // there reads as 0, which has no description.
  if (text.size() < 2) return nullptr;
  return getMsgDesc(std::atoi(text.c_str() + 1));
}

// Throws for any code that has no description, so widening a level's range without adding a
// description fails at construction.
void TLogger::setMsgDesc(std::string& desc, int code) const {
  switch (code) {
    case ERR_FILE_IO: desc = "error when operating file IO."; break;
    case INF_TEXT: desc = "%s"; break;
    case INF_OK: desc = "OK."; break;
    default: throw new TException("Message descriptions not found.", "TLogger", __LINE__);
  }
}

void TLogger::initMsg() {
  for (int level = 0; level < NUM_LEVELS; ++level) {
    mMsgDesc[level].clear();
    // INFO gives 6003 - 6000 - 1 = 2 entries; a level with no codes keeps an empty table.
    int count = sMaxCode[level] - sOffset[level] - 1;
    if (count <= 0) continue;
    mMsgDesc[level].resize(count);
    for (int i = 0; i < count; ++i) setMsgDesc(mMsgDesc[level][i], sOffset[level] + 1 + i);
  }
}

}  // namespace KRV
