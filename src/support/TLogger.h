#ifndef KRV_TLOGGER_H
#define KRV_TLOGGER_H

#include <atomic>
#include <cstdarg>
#include <fstream>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace KRV {

class TObject;

// The process-wide logger: a log file, a console echo and the attached message stream of the
// model being initialised. A FATAL line ends the operation in progress by throwing TException*.
// Hosts run models in parallel threads: the attached stream is the calling thread's own, so
// one thread's msg never receives another's lines; file and console writes are serialised.
class TLogger {
public:
  enum MsgLevel {
    NONE = 0,
    FATAL = 1,
    ERROR = 2,
    WARNING = 3,
    INFO = 4,
    COMMAND = 5,
    COMMUNICATION = 6,
    DEBUG = 7,
    NUM_LEVELS = 8
  };

  // Codes of level L lie between offset(L) + 1 and maxCode(L) - 1; 0 means no code.
  enum MsgCode {
    NO_CODE = 0,
    ERR_FILE_IO = 2001,
    INF_TEXT = 6001,
    INF_OK = 6002
  };

  typedef std::function<void(const std::string&)> Callback;

  static TLogger* getInstance();
  // Removes an empty log file, empties the attached stream and destroys the logger.
  static void reset();
  static void initStatic();

  virtual ~TLogger();

  // Text variant: the line is the level letter followed by the formatted text, in the form
  // "X[NNN]: text" (textLine).
  void logMsg(MsgLevel level, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // Code variant: the line is "[<letter><code>] <text>". The code, a MsgCode, is passed as an
  // int: the last parameter before the arguments must be of a type that is not promoted.
  void logMsg(MsgLevel level, int code, ...);

  void logInfo(const char* text);
  void logInfo(MsgCode code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void logCommand(MsgCode code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void logComm(MsgCode code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void logDebug(MsgCode code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void logObject(const TObject& obj);
  // Text for standard output whatever the settings, kept whole among other threads' lines.
  void printOut(const std::string& text);

  // The file is made or emptied, and only a regular file is: a link at the name is not
  // followed, a FIFO, a device or a folder is refused without blocking. The system's reason
  // for a refusal goes to reason when one is given. A log file that fails a write later (a
  // full disk) is closed and dropped, so that lines go where they go without one, and a
  // warning says so after the line that found it.
  MsgCode setLogFile(const std::string& path, std::string* reason = nullptr);
  MsgCode setLogFile(std::ofstream* stream);
  const std::string& getLogPath() const { return mLogPath; }
  bool hasLogFile() const;

  // Null when the code has no description.
  const char* getMsgDesc(int code) const;
  const char* getMsgDesc(const std::string& text) const;
  void setMsgDesc(std::string& desc, int code) const;
  void initMsg();

  // The calling thread's attached stream.
  void setAMIStream(std::ostream* stream);
  std::ostream* getAMIStream() const;
  void setEchoOut(bool on) { mEchoOut = on; }
  bool getEchoOut() const { return mEchoOut; }
  void setCallback(Callback callback);

  static char levelChar(MsgLevel level);
  // The line of a text: the letter, "[000]: " unless the text begins with its catalogue number
  // ("[NNN]: "), and the text with each line break made a blank; at most MAX_TEXT characters.
  static std::string textLine(char letter, const std::string& text);
  // A line already in that form: a level letter, then "[NNN]: ".
  static bool hasLineForm(const std::string& line);

  // Texts no line may show (values decrypted from a protected table): from now until their
  // owner withdraws them, every occurrence that stands alone (no letter, digit or '_' beside
  // it, nor a '.' that continues a number), in any case, is written as "(hidden)", in every
  // sink and in the text of a fatal line's exception. A text that begins with a number also
  // hides that number as the library prints it (0.40 hides 0.4), and as written when something
  // follows it (-2.71828dB hides -2.71828).
  void hideTexts(const void* owner, const std::vector<std::string>& texts);
  void showTexts(const void* owner);
  // The text with every hidden text masked.
  std::string masked(const std::string& text) const;
  // Whether the text shows a hidden text: a message about it must not quote it.
  bool isHidden(const std::string& text) const;
  static const char* const HIDDEN;

  static const int MAX_TEXT = 4095;

private:
  TLogger();
  TLogger(const TLogger&) = delete;
  TLogger& operator=(const TLogger&) = delete;

  void closeLogFile();
  // After a write to the log file: when it failed, the file is closed and dropped, and the
  // warning to give is returned (empty when the write went well). Under mLock.
  std::string dropFailedLogFile();
  // Writes the line to the log file, else to the console as the text variant routes it; the
  // warning of a log file that failed, as dropFailedLogFile gives it.
  std::string writeTextLine(MsgLevel level, const std::string& line);
  void writeCodeLine(MsgLevel level, MsgCode code, const char* text);
  void logCodeText(MsgLevel level, MsgCode code, const char* format, va_list args);
  void logAt(MsgLevel level, MsgCode code, const char* format, va_list args);

  static std::atomic<TLogger*> sLogger;
  static int sOffset[NUM_LEVELS];
  static int sMaxCode[NUM_LEVELS];
  static char sLevelCh[NUM_LEVELS];

  // Guards the log file, the console, the descriptions and the callback.
  mutable std::mutex mLock;
  std::ostream* mLogFile;
  int mThreshold;
  std::string mLogPath;
  std::vector<std::string> mMsgDesc[NUM_LEVELS];
  std::atomic<bool> mEchoOut;
  Callback mCallback;
  // Hidden texts by owner, upper-cased, longest first; their own lock, taken before any line
  // is written.
  mutable std::mutex mHideLock;
  std::vector<std::pair<const void*, std::string> > mHidden;
  std::atomic<bool> mHiding;
};

}  // namespace KRV

#endif
