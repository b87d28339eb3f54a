/*
 * Checks TLogger: where each line goes among log file, stdout, stderr, an attached stream and a
 * callback, which depends on level, text or code variant, log file and echo. It also checks the
 * two line forms, catalogue descriptions, cutting of long text, the log file's lifecycle and
 * failing writes, masking of hidden texts and per-thread streams. The route helper resets the
 * singleton, configures it, logs one line with the console captured, then resets again before
 * reading the file. Closing tests cover TUtlMsg's catalogue, TException copies and TObject's root
 * identity.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "TException.h"
#include "TLogger.h"
#include "TObject.h"
#include "TUtlMsg.h"

using namespace KRV;

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The process id keeps test processes from sharing a file, and the tag keeps tests within one
// process apart.
std::string tempPath(const char* tag) {
  return ::testing::TempDir() + "logger_" + tag + "_" + std::to_string(getpid()) + ".log";
}

// Each string stays empty when nothing reached that output; thrown holds the exception's what()
// text.
struct Outputs {
  std::string file, out, err, stream;
  bool threw = false;
  std::string thrown;
};

// Logs one line on a fresh logger and collects what reached each output.
Outputs route(TLogger::MsgLevel level, bool codeVariant, bool logFile, bool echo) {
  // Reset first so settings from an earlier call do not carry over.
  TLogger::reset();
  TLogger* logger = TLogger::getInstance();
  std::ostringstream stream;
  std::string path = tempPath("route");
  if (logFile) {
    EXPECT_EQ(logger->setLogFile(path), TLogger::INF_OK);
  }
  logger->setEchoOut(echo);
  logger->setAMIStream(&stream);

  Outputs o;
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  // The code variant passes its text without arguments and the expected output keeps "%d"
  // literally, while the text variant formats 7 into it.
  try {
    if (codeVariant) {
      logger->logMsg(level, TLogger::NO_CODE, "hello %d");
    } else {
      logger->logMsg(level, "hello %d", 7);
    }
  } catch (TException* e) {
    o.threw = true;
    o.thrown = e->what();
    delete e;
  }
  o.out = ::testing::internal::GetCapturedStdout();
  o.err = ::testing::internal::GetCapturedStderr();
  // The stream is read before the reset below, since reset empties an attached stream.
  o.stream = stream.str();
  // Detached so the logger holds no pointer to this local stream.
  logger->setAMIStream(nullptr);
  // Reset before reading so the file is closed; an empty log file is removed by reset, which
  // leaves o.file empty.
  TLogger::reset();
  if (logFile) {
    o.file = readFile(path);
    std::remove(path.c_str());
  }
  return o;
}

}  // namespace

TEST(TLogger, RoutesEachLineByVariantLevelAndSettings) {
  // f/o/e/s: the line reached the log file / stdout / stderr / attached stream.
  struct Case {
    TLogger::MsgLevel level;
    bool code, file, echo;
    bool f, o, e, s, throws;
  };
  // Text variant: without a log file an INFO line goes to the stream, and to stdout only with
  // echo. With a log file it goes to file and stream but not the console. A FATAL line always goes
  // to stderr and throws. The COMMUNICATION case reaches no output at all.
  const Case cases[] = {
      // text variant: console only without a log file; FATAL to stderr
      {TLogger::INFO, false, false, false, false, false, false, true, false},
      {TLogger::ERROR, false, false, false, false, false, false, true, false},
      {TLogger::FATAL, false, false, false, false, false, true, true, true},
      {TLogger::INFO, false, false, true, false, true, false, true, false},
      {TLogger::FATAL, false, false, true, false, false, true, true, true},
      {TLogger::INFO, false, true, true, true, false, false, true, false},
      {TLogger::FATAL, false, true, false, true, false, false, true, true},
      // code variant: the console gets it whether or not a log file is open
      {TLogger::INFO, true, true, true, true, true, false, true, false},
      {TLogger::WARNING, true, true, false, true, false, false, true, false},
      {TLogger::ERROR, true, true, false, true, false, true, true, false},
      {TLogger::FATAL, true, false, false, false, false, true, true, true},
      {TLogger::FATAL, true, false, true, false, true, false, true, true},
      {TLogger::COMMUNICATION, true, true, true, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // Labels each failure with the case that produced it.
    SCOPED_TRACE(::testing::Message() << "level " << c.level << (c.code ? " code" : " text")
                                      << (c.file ? " file" : "") << (c.echo ? " echo" : ""));
    Outputs o = route(c.level, c.code, c.file, c.echo);
    // Works because reset deletes a log file left empty, so an unwritten file reads as empty.
    EXPECT_EQ(!o.file.empty(), c.f);
    EXPECT_EQ(!o.out.empty(), c.o);
    EXPECT_EQ(!o.err.empty(), c.e);
    EXPECT_EQ(!o.stream.empty(), c.s);
    EXPECT_EQ(o.threw, c.throws);
  }
}

TEST(TLogger, LineFormats) {
  Outputs text = route(TLogger::WARNING, false, false, false);
  // Text form is level letter, three-digit number (0 for free text), ": " and the text.
  EXPECT_EQ(text.stream, "W[000]: hello 7\n");

  Outputs code = route(TLogger::INFO, true, false, false);
  // Code form is a bracketed letter and four-digit code, then a space and the text.
  EXPECT_EQ(code.stream, "[I0000] hello %d\n");

  Outputs none = route(TLogger::NONE, false, false, false);
  // Level NONE puts a blank in place of the letter.
  EXPECT_EQ(none.stream, " [000]: hello 7\n");

  // A fatal text line is raised whole; a fatal code line without its bracketed prefix.
  Outputs fatalText = route(TLogger::FATAL, false, false, false);
  // The thrown text has no trailing newline, unlike the line on stderr.
  EXPECT_EQ(fatalText.thrown, "F[000]: hello 7");
  EXPECT_EQ(fatalText.err, "F[000]: hello 7\n");
  Outputs fatalCode = route(TLogger::FATAL, true, false, false);
  EXPECT_EQ(fatalCode.thrown, "hello %d");
  EXPECT_EQ(fatalCode.err, "[F0000] hello %d\n");
}

// Every text line carries its form "X[NNN]: ": a catalogue text keeps its number, a free text
// gets 0, and a text with line breaks stays one line.
TEST(TLogger, EveryTextLineHasItsForm) {
  // A leading "[digits]: " keeps its number (three or four digits). Any other start gets 000 and
  // is kept as written. Each \n, \r or \r\n becomes one space, so "(rx\n (A 1)" turns into "(rx
  // (A 1)".
  const struct {
    const char* text;
    const char* line;
  } cases[] = {
      {"[003]: Status after Setup: OK", "I[003]: Status after Setup: OK"},
      {"[8005]: can not find specified file x", "I[8005]: can not find specified file x"},
      {"Raw file a.raw: is empty", "I[000]: Raw file a.raw: is empty"},
      {"", "I[000]: "},
      {"[12] no colon", "I[000]: [12] no colon"},
      {"[]: no number", "I[000]: []: no number"},
      {"[x01]: not digits", "I[000]: [x01]: not digits"},
      {"[029]: rows match: (rx\n (A 1)\r\n (B 2)\r)", "I[029]: rows match: (rx  (A 1)  (B 2) )"},
      {"one\ntwo", "I[000]: one two"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The static textLine and a logged "%s" line must agree; the reset gives each case a fresh
    // logger.
    EXPECT_EQ(TLogger::textLine('I', c.text), c.line);
    TLogger::reset();
    TLogger* logger = TLogger::getInstance();
    std::ostringstream stream;
    logger->setAMIStream(&stream);
    logger->logMsg(TLogger::INFO, "%s", c.text);
    EXPECT_EQ(stream.str(), std::string(c.line) + "\n");
    logger->setAMIStream(nullptr);
  }
  // A 10000-character text is cut to exactly MAX_TEXT, prefix included.
  EXPECT_EQ(TLogger::textLine('E', std::string(10000, 'x')).size(),
            static_cast<size_t>(TLogger::MAX_TEXT));
  // Lines in the form already, as a wrapped model of this library writes them.
  for (const char* line : {"E[004]: x", " [000]: y", "F[8005]: z", "I[000]: "})
    EXPECT_TRUE(TLogger::hasLineForm(line)) << line;
  for (const char* line : {"fake init done", "X[000]: y", "E[004] x", "[004]: x", "E[]: x", ""})
    EXPECT_FALSE(TLogger::hasLineForm(line)) << line;
  TLogger::reset();
}

TEST(TLogger, CatalogueTextsAndHelpers) {
  TLogger::reset();
  TLogger* logger = TLogger::getInstance();
  std::ostringstream stream;
  logger->setAMIStream(&stream);

  // The format itself builds the catalogue prefix, so the line shows number 003.
  logger->logMsg(TLogger::INFO, "[%03d]: Status after %s: %s", 3, "Setup", "OK");
  // The single-string call writes the code variant and does not format its text.
  logger->logInfo("plain %s text");  // the text is an argument, never a format
  // A catalogue code writes its own description with its number; the format and the 5 do not
  // appear.
  logger->logInfo(TLogger::INF_OK, "%d", 5);
  logger->logMsg(TLogger::ERROR, TLogger::ERR_FILE_IO);
  logger->logDebug(TLogger::NO_CODE, "dbg %d", 9);
  logger->logCommand(TLogger::NO_CODE, "cmd");

  EXPECT_EQ(stream.str(),
            "I[003]: Status after Setup: OK\n"
            "[I0000] plain %s text\n"
            "[I6002] OK.\n"
            "[E2001] error when operating file IO.\n"
            "[D0000] dbg 9\n"
            "[C0000] cmd\n");

  // Code 6001 rewrites its own description and writes nothing.
  stream.str("");
  // Code 6001 replaces its description instead of logging a line.
  logger->logMsg(TLogger::INFO, TLogger::INF_TEXT, "new text");
  EXPECT_EQ(stream.str(), "");
  EXPECT_STREQ(logger->getMsgDesc(6001), "new text");

  EXPECT_STREQ(logger->getMsgDesc(2001), "error when operating file IO.");
  // The letter-and-number form finds the same entry as the bare number.
  EXPECT_STREQ(logger->getMsgDesc(std::string("E2001")), "error when operating file IO.");
  EXPECT_STREQ(logger->getMsgDesc(6002), "OK.");
  // Numbers with no entry give nullptr.
  EXPECT_EQ(logger->getMsgDesc(1000), nullptr);
  EXPECT_EQ(logger->getMsgDesc(4000), nullptr);
  EXPECT_EQ(logger->getMsgDesc(9000), nullptr);

  std::string desc;
  try {
    // An unknown code throws a TException pointer instead of returning.
    logger->setMsgDesc(desc, 4001);
    ADD_FAILURE() << "no exception";
  } catch (TException* e) {
    EXPECT_STREQ(e->what(), "Message descriptions not found.");
    delete e;
  }
  logger->setAMIStream(nullptr);
  TLogger::reset();
}

TEST(TLogger, LongTextIsCutNotOverrun) {
  TLogger::reset();
  TLogger* logger = TLogger::getInstance();
  std::ostringstream stream;
  logger->setAMIStream(&stream);
  std::string big(10000, 'x');
  logger->logMsg(TLogger::INFO, "%s", big.c_str());
  // Both variants are cut, so no written line exceeds MAX_TEXT.
  logger->logMsg(TLogger::INFO, TLogger::NO_CODE, big.c_str());
  std::istringstream lines(stream.str());
  std::string line;
  while (std::getline(lines, line)) EXPECT_LE(line.size(), static_cast<size_t>(TLogger::MAX_TEXT));
  logger->setAMIStream(nullptr);
  TLogger::reset();
}

TEST(TLogger, CallbackGetsLevelPatterns) {
  TLogger::reset();
  TLogger* logger = TLogger::getInstance();
  std::vector<std::string> seen;
  // Lines reach the callback as "logMessages LEVEL {line}"; below, the warning and communication
  // lines arrive but the debug line does not.
  logger->setCallback([&](const std::string& s) { seen.push_back(s); });
  ::testing::internal::CaptureStderr();
  logger->logMsg(TLogger::WARNING, TLogger::NO_CODE, "w");
  logger->logComm(TLogger::NO_CODE, "m%d", 1);
  logger->logDebug(TLogger::NO_CODE, "d");
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "logMessages WARNING {[W0000] w}");
  EXPECT_EQ(seen[1], "logMessages COMMUNICATION {[M0000] m1}");
  TLogger::reset();
}

TEST(TLogger, LogFileLifecycle) {
  TLogger::reset();
  TLogger* logger = TLogger::getInstance();
  // A path that cannot be opened returns ERR_FILE_IO and leaves no log file; a null stream pointer
  // is refused the same way.
  EXPECT_EQ(logger->setLogFile("/nonexistent-folder/x/y.log"), TLogger::ERR_FILE_IO);
  EXPECT_FALSE(logger->hasLogFile());
  EXPECT_EQ(logger->setLogFile(static_cast<std::ofstream*>(nullptr)), TLogger::ERR_FILE_IO);

  // reset removes an empty log file and keeps one with content.
  std::string empty = tempPath("empty"), full = tempPath("full");
  ASSERT_EQ(logger->setLogFile(empty), TLogger::INF_OK);
  // Reset deletes a log file that received nothing.
  TLogger::reset();
  EXPECT_NE(access(empty.c_str(), F_OK), 0);

  logger = TLogger::getInstance();
  ASSERT_EQ(logger->setLogFile(full), TLogger::INF_OK);
  logger->logMsg(TLogger::INFO, "kept");
  struct Obj : TObject {
    void dump(std::ostream& os) const override { os << "dumped"; }
  } obj;
  // The object's dump is written as one line of its own.
  logger->logObject(obj);
  TLogger::reset();
  EXPECT_EQ(readFile(full), "I[000]: kept\ndumped\n");
  std::remove(full.c_str());
}

// A log file that fails a write (a full disk, as /dev/full is) is dropped at the line that
// found it: that line and every later one go where they go without a log file, and a warning
// says so, once, in msg and on the console. For each variant and for a dumped object.
TEST(TLogger, LogFileThatFailsSaysSo) {
  // This exact warning is expected exactly once, before the line after the failing write.
  const std::string warning =
      "W[000]: The log file cannot be written (a write failed); no log file is kept from here on";
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    TLogger::reset();
    TLogger* logger = TLogger::getInstance();
    // /dev/full opens but every write to it fails; the test does not delete the stream after
    // handing it to the logger.
    auto* full = new std::ofstream("/dev/full");
    ASSERT_TRUE(full->is_open());
    ASSERT_EQ(logger->setLogFile(full), TLogger::INF_OK);
    std::ostringstream stream;
    logger->setAMIStream(&stream);
    logger->setEchoOut(true);
    ::testing::internal::CaptureStdout();
    struct Obj : TObject {
      void dump(std::ostream& os) const override { os << "dumped"; }
    } obj;
    // Three ways to meet the failing write first: a text line, a code line and a dumped object.
    if (how == 0) logger->logMsg(TLogger::INFO, "first");
    if (how == 1) logger->logMsg(TLogger::ERROR, TLogger::NO_CODE, "first");
    if (how == 2) logger->logObject(obj);
    logger->logMsg(TLogger::INFO, "second");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(logger->hasLogFile());
    // The failing line goes on to stream and stdout as if no log file were set; a dumped object
    // appears nowhere else.
    const std::string first = how == 0 ? "I[000]: first\n" : how == 1 ? "[E0000] first\n" : "";
    EXPECT_EQ(stream.str(), first + warning + "\nI[000]: second\n");
    EXPECT_EQ(out, first + warning + "\nI[000]: second\n");
    logger->setAMIStream(nullptr);
  }
  TLogger::reset();
}

// Hidden texts are masked where they stand alone, in every sink and in a fatal line's
// exception, until their owner withdraws them; other owners' texts stay hidden.
TEST(TLogger, HiddenTextsAreMaskedUntilWithdrawn) {
  TLogger::reset();
  TLogger* logger = TLogger::getInstance();
  int owner = 0, other = 0;
  // Texts are registered per owner pointer; each owner withdraws its own.
  logger->hideTexts(&owner, {"0.25", "0.25,1.5", "1.5", "KEY9", ""});
  logger->hideTexts(&other, {"sx"});
  struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"set A to 0.25,1.5 ...", "set A to (hidden) ..."},  // the whole list, not its items
      {"taps 0.25 and 1.5.", "taps (hidden) and (hidden)."},
      {"-0.25 (0.25) \"0.25\"", "-(hidden) ((hidden)) \"(hidden)\""},
      {"10.25 0.255 0.25e3 x0.25 0.25_a 1.50", "10.25 0.255 0.25e3 x0.25 0.25_a 1.50"},
      {"1.5.7 7.1.5", "1.5.7 7.1.5"},  // a '.' that continues a number joins it
      {"KEY9:KEY90 aKEY9 KEY9", "(hidden):KEY90 aKEY9 (hidden)"},
      {"sx", "(hidden)"},
      {"", ""},
  };
  // masked() applies the same rule the sinks use below.
  for (const auto& c : cases) EXPECT_EQ(logger->masked(c.text), c.shown) << c.text;

  std::ostringstream stream;
  std::string path = tempPath("hidden");
  ASSERT_EQ(logger->setLogFile(path), TLogger::INF_OK);
  logger->setAMIStream(&stream);
  std::vector<std::string> seen;
  logger->setCallback([&](const std::string& s) { seen.push_back(s); });
  logger->logMsg(TLogger::INFO, "[016]: set %s to %s", "KEY9", "0.25");
  logger->logMsg(TLogger::WARNING, TLogger::NO_CODE, "value 1.5");
  std::string thrown;
  try {
    logger->logMsg(TLogger::FATAL, "bad %s", "0.25");
  } catch (TException* e) {
    thrown = e->what();
    delete e;
  }
  try {
    logger->logMsg(TLogger::FATAL, TLogger::NO_CODE, "bad 1.5");
  } catch (TException* e) {
    thrown += std::string("|") + e->what();
    delete e;
  }
  EXPECT_EQ(stream.str(),
            "I[016]: set (hidden) to (hidden)\n[W0000] value (hidden)\nF[000]: bad (hidden)\n"
            "[F0000] bad (hidden)\n");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], "logMessages WARNING {[W0000] value (hidden)}");
  // Both fatal exceptions carry the masked text and no hidden value.
  EXPECT_NE(thrown.find("bad (hidden)|bad (hidden)"), std::string::npos) << thrown;
  EXPECT_EQ(thrown.find("0.25"), std::string::npos);

  // Withdrawn by their owner, the texts show again; another owner's stay hidden.
  logger->showTexts(&owner);
  EXPECT_EQ(logger->masked("0.25 1.5 KEY9 sx"), "0.25 1.5 KEY9 (hidden)");
  logger->showTexts(&other);
  EXPECT_EQ(logger->masked("sx"), "sx");
  logger->setCallback(nullptr);
  logger->setAMIStream(nullptr);
  TLogger::reset();
  // Read after reset so the file is closed.
  const std::string file = readFile(path);
  EXPECT_EQ(file.find("0.25"), std::string::npos) << file;
  EXPECT_NE(file.find("F[000]: bad (hidden)"), std::string::npos) << file;
  std::remove(path.c_str());
}

TEST(TLogger, ResetEmptiesTheAttachedStream) {
  TLogger::reset();
  std::ostringstream stream;
  TLogger::getInstance()->setAMIStream(&stream);
  TLogger::getInstance()->logMsg(TLogger::INFO, "x");
  // The fail state checks that reset clears the state as well as the content, then detaches the
  // stream.
  stream.setstate(std::ios::failbit);
  TLogger::reset();
  EXPECT_EQ(stream.str(), "");
  EXPECT_TRUE(stream.good());
  EXPECT_EQ(TLogger::getInstance()->getAMIStream(), nullptr);
  TLogger::reset();
}

// Threads attach streams of their own: each collects its thread's lines and no other's, and a
// shared log file gets every line whole.
TEST(TLogger, EachThreadCollectsItsOwnLines) {
  TLogger::reset();
  const std::string path = tempPath("threads");
  ASSERT_EQ(TLogger::getInstance()->setLogFile(path), TLogger::INF_OK);
  const int kThreads = 6, kLines = 300;
  // One stream per thread, each attached from its own thread, so attachment is per thread.
  std::vector<std::ostringstream> streams(kThreads);
  std::atomic<int> ready(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      TLogger* logger = TLogger::getInstance();
      logger->setAMIStream(&streams[t]);
      ++ready;
      while (ready < kThreads) std::this_thread::yield();
      for (int k = 0; k < kLines; ++k) logger->logMsg(TLogger::INFO, "thread %d line %d", t, k);
      logger->setAMIStream(nullptr);
    });
  }
  for (std::thread& th : threads) th.join();
  TLogger::reset();
  std::vector<int> inFile(kThreads, 0);
  std::istringstream file(readFile(path));
  int fileLines = 0;
  for (std::string line; std::getline(file, line); ++fileLines) {
    int t = -1, k = -1;
    // Each file line must parse whole, so no line is torn or interleaved.
    ASSERT_EQ(std::sscanf(line.c_str(), "I[000]: thread %d line %d", &t, &k), 2) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    // One thread's lines keep their order in the file.
    EXPECT_EQ(k, inFile[t]++);  // one thread's lines in its order
  }
  EXPECT_EQ(fileLines, kThreads * kLines);
  std::remove(path.c_str());
  for (int t = 0; t < kThreads; ++t) {
    std::string want;
    for (int k = 0; k < kLines; ++k)
      want += "I[000]: thread " + std::to_string(t) + " line " + std::to_string(k) + "\n";
    EXPECT_EQ(streams[t].str(), want) << "thread " << t;
  }
}

TEST(TUtlMsg, CatalogueTexts) {
  EXPECT_STREQ(TUtlMsg::getMsg(TUtlMsg::UTL_FILE_NOT_FOUND), "[8005]: can not find specified file %s");
  const char* first = TUtlMsg::getMsg(TUtlMsg::UTL_COLUMN_UNDEFINED);
  EXPECT_STREQ(first, "[8006]: column %s is not defined in %s");
  TUtlMsg::getMsg(TUtlMsg::UTL_TEXT);
  // getMsg returns one per-thread buffer, so the earlier pointer now shows the UTL_TEXT entry.
  EXPECT_STREQ(first, "[8001]: %s");  // one buffer, overwritten by the next call
  std::thread other([] { TUtlMsg::getMsg(TUtlMsg::UTL_ARG_COUNT); });
  other.join();
  // A call from another thread leaves this thread's buffer untouched.
  EXPECT_STREQ(first, "[8001]: %s");  // but by no other thread's
  EXPECT_STREQ(TUtlMsg::getMsg(TUtlMsg::UTL_CFG_NOT_SET),
               "[8002]: Config. settings %s not set. Use %s for default value");
  EXPECT_STREQ(TUtlMsg::getMsg(TUtlMsg::UTL_CFG_ERROR), "[8003]: error in processing config settings %s");
  EXPECT_STREQ(TUtlMsg::getMsg(TUtlMsg::UTL_ARG_COUNT),
               "[8004]: number of arguments is incorrect. Please check usage");
}

TEST(TException, CopiesItsTexts) {
  // A null file name reads back as "N/A?", and the texts survive copy and assignment.
  TException e("boom", nullptr, 42);
  EXPECT_STREQ(e.what(), "boom");
  EXPECT_STREQ(e.getFile(), "N/A?");
  TException copy(e);
  TException assigned("x", "y", 1);
  assigned = copy;
  EXPECT_STREQ(assigned.what(), "boom");
  EXPECT_EQ(assigned.getLine(), 42);
  TException nullMessage(nullptr, "f.cpp", 1);
  // A null message also reads back as "N/A?".
  EXPECT_STREQ(nullMessage.what(), "N/A?");
}

TEST(TObject, RootIdentity) {
  TObject o;
  // The object ID is the object's own address, and the root type counts as derived only from
  // OBJECT.
  EXPECT_EQ(o.getObjID(), &o);
  EXPECT_EQ(o.getTypeID(), TTypeID::OBJECT);
  EXPECT_TRUE(o.isDerivedFrom(TTypeID::OBJECT));
  EXPECT_FALSE(o.isDerivedFrom(TTypeID::CFG_OBJECT));
  std::ostringstream os;
  os << o;
  // Streaming the root object writes nothing.
  EXPECT_EQ(os.str(), "");
}
