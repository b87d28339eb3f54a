/*
 * Tests TAMIMessage's catalogue, where getText gives a text only for listed ids. getMsg formats an
 * id as "[NNN]: " plus its text into a buffer that belongs to the calling thread and that the next
 * call on that thread overwrites. The result is used as a format string for TLogger::logMsg, which
 * puts a severity letter in front and fills in the arguments.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "TAMIMessage.h"
#include "TLogger.h"

using namespace KRV;

TEST(TAMIMessage, HoldsExactlyTheCatalogueIds) {
  // There are 28 listed ids; 6 and 28 are absent. The loop also probes negative ids and ids past
  // the end.
  const std::set<int> ids = {0,  1,  2,  3,  4,  5,  7,  8,  9,  10, 11, 12, 13, 14,
                             15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 29};
  for (int id = -5; id <= 40; ++id) {
    SCOPED_TRACE(id);
    EXPECT_EQ(TAMIMessage::getText(id) != nullptr, ids.count(id) == 1);
  }
}

TEST(TAMIMessage, FormatsIdAndText) {
  struct {
    TAMIMessage::ID id;
    const char* expect;
  } cases[] = {
      {TAMIMessage::MSG_TEXT, "[000]: %s"},
      {TAMIMessage::MSG_STATUS_AFTER, "[003]: Status after %s: %s"},
      {TAMIMessage::MSG_PTH_CLAMP, "[008]: PTH: Clamp values from (%g, %g) to be (%g, %g)..."},
      {TAMIMessage::MSG_FILE_MISSING, "[022]: File %s does not exist and can't be loaded."},
      {TAMIMessage::MSG_SCRIPT_MISSING,
       "[026]: Script %s is not set or not found. please check %s settings."},
      {TAMIMessage::MSG_MULTI_ROWS, "[029]: Multi rows match selected criteria: %s"},
  };
  // Ids are zero-padded to three digits, and the text keeps its printf conversions for the logger
  // to fill.
  for (const auto& c : cases) EXPECT_STREQ(TAMIMessage::getMsg(c.id), c.expect);
}

// Both calls return the same address, so a caller who needs the first text must copy it before
// calling again.
TEST(TAMIMessage, NextCallOverwritesTheBuffer) {
  const char* first = TAMIMessage::getMsg(TAMIMessage::MSG_SAVE_DATA);
  std::string kept(first);
  const char* second = TAMIMessage::getMsg(TAMIMessage::MSG_LOAD_DATA);
  EXPECT_EQ(kept, "[011]: Saving data to %s...");
  EXPECT_STREQ(first, "[012]: Loading data from %s...");
  EXPECT_EQ(first, second);
}

TEST(TAMIMessage, LoggedThroughTheTextVariant) {
  TLogger* logger = TLogger::getInstance();
  std::ostringstream stream;
  // The logger is one shared instance, so its stream is set back to null afterwards and later
  // tests are not affected.
  logger->setAMIStream(&stream);
  logger->setEchoOut(false);
  ::testing::internal::CaptureStderr();
  logger->logMsg(TLogger::ERROR, TAMIMessage::getMsg(TAMIMessage::MSG_FILE_MISSING), "a.csv");
  logger->logMsg(TLogger::INFO, TAMIMessage::getMsg(TAMIMessage::MSG_STATUS_AFTER), "Setup", "OK");
  ::testing::internal::GetCapturedStderr();
  logger->setAMIStream(nullptr);
  EXPECT_EQ(stream.str(),
            "E[022]: File a.csv does not exist and can't be loaded.\n"
            "I[003]: Status after Setup: OK\n");
}

// The buffer is the calling thread's: another thread's calls leave a result in use alone.
TEST(TAMIMessage, ResultIsTheCallingThreadsOwn) {
  // This result is read only after the other thread has made 100 calls of its own.
  const char* mine = TAMIMessage::getMsg(TAMIMessage::MSG_STATUS_AFTER);
  std::string theirs;
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) theirs = TAMIMessage::getMsg(TAMIMessage::MSG_FILE_MISSING);
  });
  other.join();
  EXPECT_STREQ(mine, "[003]: Status after %s: %s");
  EXPECT_EQ(theirs, "[022]: File %s does not exist and can't be loaded.");
}
