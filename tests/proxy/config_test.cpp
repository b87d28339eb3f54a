// The proxy's keys, where their values come from, the library binding and its reports, the
// configuration file and the log file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ProxyTestUtil.h"
#include "TAMIModel.h"
#include "TAMIParam.h"
#include "TAMIProxy.h"
#include "TException.h"
#include "TFileUtil.h"
#include "TLogger.h"

using namespace KRV;
using KRV::test::Fake;
using KRV::test::LogCapture;
using KRV::test::ScopedEnv;
using KRV::test::TempDir;

namespace {

class ProxyConfig : public ::testing::Test {
protected:
  // A whole-model proxy after its parameter step on the text.
  std::unique_ptr<TAMIProxy> wholeProxy(const std::string& text, const std::string& id = "m") {
    std::unique_ptr<TAMIProxy> proxy(new TAMIProxy(id, nullptr, nullptr));
    std::vector<char> buf = test::buffer(text);
    EXPECT_TRUE(proxy->parsePrm(buf.data(), nullptr));
    return proxy;
  }
  static std::string missing(const std::string& path, char level = 'E') {
    return std::string(1, level) + "[022]: File " + path + " does not exist and can't be loaded.";
  }
  // The five binding lines, in order.
  std::vector<std::string> bindLines(const LogCapture& log) { return log.grep("[005]"); }
  static std::vector<std::string> expectBind(const char* yesNo) {
    const char* names[] = {"AMI_Init", "AMI_GetWave", "AMI_Fini", "AMI_Resolve",
                           "AMI_Resolve_Close"};
    std::vector<std::string> out;
    for (int i = 0; i < 5; ++i)
      out.push_back(std::string("I[005]: AMI-API function ") + names[i] + " identified? " +
                    (yesNo[i] == 'Y' ? "Yes" : "No"));
    return out;
  }

  test::CleanProxyEnv mEnv;
  TempDir mDir;
};

TEST_F(ProxyConfig, KeyTableNamesEveryKeyWithItsDescription) {
  TAMIProxy proxy("m", nullptr, nullptr);
  ASSERT_EQ(proxy.getCfgKeys().size(), static_cast<size_t>(TAMIProxy::NUM_PROXYCFG));
  EXPECT_EQ(proxy.getCfgKeys()[TAMIProxy::LOAD_LIBS], TAMIInterface::PROXY_LLIB);
  EXPECT_EQ(proxy.getCfgDesc()[TAMIProxy::LOAD_LIBS], "IBIS-AMI .dll/.so to call");
  EXPECT_EQ(proxy.getCfgKeys()[TAMIProxy::GEN_CONFG], "KRVPROXY_GEN_CONFG");
  for (const std::string& v : proxy.getCfgVals()) EXPECT_EQ(v, "");
  EXPECT_TRUE(proxy.isProxy());
  EXPECT_FALSE(proxy.isNLTV());
  EXPECT_EQ(proxy.getTypeTag(), "PROXY");
  EXPECT_EQ(proxy.getModelID(), "m");
  EXPECT_TRUE(proxy.setup());
  EXPECT_TRUE(proxy.reset());
}

// Parameter string first, then the environment, else what was there (a preset's value).
TEST_F(ProxyConfig, KeysComeFromTheTextThenTheEnvironment) {
  LogCapture log;
  ScopedEnv a("KRVPROXY_INIT_SAVE", "from_env_init");
  ScopedEnv b("KRVPROXY_GWAV_SAVE", "from_env_gwav");
  ScopedEnv c("KRVPROXY_RSOV_SAVE", "");
  TAMIProxy proxy("m", nullptr, nullptr);
  proxy.setCfgVal("KRVPROXY_FINI_CALL", "preset_fini");
  proxy.setCfgVal("KRVPROXY_RSOV_SAVE", "preset_rsov");
  proxy.setCfgVal("KRVPROXY_GWAV_LOAD", "preset_load");
  std::vector<char> buf = test::buffer(
      "(m (KRVPROXY_INIT_SAVE from_text) (KRVPROXY_GWAV_LOAD \"quoted text\"))");
  ASSERT_TRUE(proxy.parsePrm(buf.data(), nullptr));
  EXPECT_EQ(proxy.getValue(TAMIProxy::INIT_SAVE), "from_text");
  EXPECT_EQ(proxy.getValue(TAMIProxy::GWAV_SAVE), "from_env_gwav");
  EXPECT_EQ(proxy.getValue(TAMIProxy::GWAV_LOAD), "quoted text");
  EXPECT_EQ(proxy.getValue(TAMIProxy::FINI_CALL), "preset_fini");
  EXPECT_EQ(proxy.getValue(TAMIProxy::RSOV_SAVE), "");  // set, though empty
  EXPECT_EQ(proxy.getValue(TAMIProxy::LOAD_LIBS), "");
  // No library and no command for Init or GetWave.
  EXPECT_EQ(log.count("W[019]: No functions call are specified for AMI_Init and AMI_GetWave"), 1);
  EXPECT_EQ(log.count("[005]"), 0);
}

TEST_F(ProxyConfig, ParameterTextThatDoesNotParse) {
  LogCapture log;
  TAMIProxy proxy("m", nullptr, nullptr);
  std::vector<char> buf = test::buffer("(m (KRVPROXY_INIT_SAVE \"never closed))");
  const std::string before(buf.data());
  EXPECT_FALSE(proxy.parsePrm(buf.data(), nullptr));
  EXPECT_EQ(std::string(buf.data()), before);
  EXPECT_EQ(proxy.getValue(TAMIProxy::INIT_SAVE), "");
  EXPECT_EQ(log.text(), "");
}

TEST_F(ProxyConfig, OsPatternBecomesThePlatformName) {
  EXPECT_EQ(TAMIProxy::platformName(), "LX64.so");
  struct {
    const char* lib;
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"libfake_@OS@", "@OS@", "libfake_LX64.so"},
      {"/x/@OS@/lib_@OS@", "@OS@", "/x/LX64.so/lib_LX64.so"},
      {"libfake.so", "@OS@", "libfake.so"},
      {"lib_@OS@", "", "lib_@OS@"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lib);
    LogCapture log;
    auto proxy = wholeProxy(std::string("(m (KRVPROXY_LOAD_LIBS \"") + c.lib +
                            "\") (KRVPROXY_PATN_OSID \"" + c.pattern + "\"))");
    EXPECT_EQ(proxy->getValue(TAMIProxy::LOAD_LIBS), c.expected);
  }
  // A real library found through the pattern.
  ASSERT_TRUE(TFileUtil::copyFile(FAKE_ALL, mDir.file("fake_LX64.so")));
  LogCapture log;
  auto proxy = wholeProxy("(m (KRVPROXY_LOAD_LIBS " + mDir.file("fake_OSBIT") +
                          ") (KRVPROXY_PATN_OSID OSBIT))");
  EXPECT_TRUE(proxy->isBound());
  EXPECT_EQ(log.count("I[004]: Loading AMI library file " + mDir.file("fake_LX64.so") + "..."), 1);
}

TEST_F(ProxyConfig, BindingReportsForEachVariant) {
  struct {
    const char* lib;
    const char* yesNo;
    bool warning;
  } cases[] = {{FAKE_ALL, "YYYYY", false}, {FAKE_INITWAVE, "YYNNN", false},
               {FAKE_NONE, "NNNNN", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lib);
    LogCapture log;
    auto proxy = wholeProxy(std::string("(m (KRVPROXY_LOAD_LIBS ") + c.lib + "))");
    EXPECT_EQ(log.count(std::string("I[004]: Loading AMI library file ") + c.lib + "..."), 1);
    EXPECT_EQ(bindLines(log), expectBind(c.yesNo));
    EXPECT_EQ(log.count("W[019]"), c.warning ? 1 : 0);
    EXPECT_TRUE(proxy->isBound());
    EXPECT_EQ(proxy->getInitFn() != nullptr, c.yesNo[0] == 'Y');
    EXPECT_EQ(proxy->getGetWaveFn() != nullptr, c.yesNo[1] == 'Y');
    EXPECT_EQ(proxy->getCloseFn() != nullptr, c.yesNo[2] == 'Y');
    EXPECT_EQ(proxy->getResolveFn() != nullptr, c.yesNo[3] == 'Y');
    EXPECT_EQ(proxy->getResolveCloseFn() != nullptr, c.yesNo[4] == 'Y');
  }
}

// Missing, with no folder to retry in: an error, then the load report and five "No".
TEST_F(ProxyConfig, MissingLibraryOfAWholeModel) {
  LogCapture log;
  const std::string path = mDir.file("nope.so");
  auto proxy = wholeProxy("(m (KRVPROXY_LOAD_LIBS " + path + "))");
  const std::vector<std::string> lines = log.lines();
  ASSERT_GE(lines.size(), 7u);
  EXPECT_EQ(lines[0], missing(path));
  EXPECT_EQ(lines[1], "I[004]: Loading AMI library file " + path + "...");
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.begin() + 7), expectBind("NNNNN"));
  EXPECT_FALSE(proxy->isBound());
}

TEST_F(ProxyConfig, FileThatIsNoLibrary) {
  LogCapture log;
  const std::string path = mDir.file("text.so");
  test::writeFile(path, "not a library\n");
  auto proxy = wholeProxy("(m (KRVPROXY_LOAD_LIBS " + path + "))");
  const std::vector<std::string> errors = log.grep("E[004]: Loading AMI library file ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("text.so"), std::string::npos);  // the loader's own text
  EXPECT_EQ(bindLines(log), expectBind("NNNNN"));
  EXPECT_FALSE(proxy->isBound());
}

// A stage proxy retries in its model's library folder; missing there too is fatal.
TEST_F(ProxyConfig, StageProxyRetriesInTheLibraryFolder) {
  const std::string libFolder = TFileUtil::getFileRoot(FAKE_ALL);
  const std::string libName = TFileUtil::getFileName(FAKE_ALL, true);
  struct {
    std::string folder;
    bool found;
  } cases[] = {{libFolder, true}, {mDir.path(), false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    LogCapture log;
    std::vector<char> buf = test::buffer("(m (MDL_SUB_MODS PROXY PROXY7) (MDL_DLL_PATH " +
                                         c.folder + ") (KRVPROXY_LOAD_LIBS /no/such/dir/" +
                                         libName + "))");
    TAMIParam tree;
    ASSERT_TRUE(tree.parseData(buf.data()));
    std::unique_ptr<TAMIModel> model(TAMIModel::buildAMIModel(&tree, "m", 1e-12, 32e-12));
    ASSERT_EQ(model->getStages().size(), 2u);
    if (c.found) {
      EXPECT_TRUE(model->parsePrm(buf.data(), &tree));
      EXPECT_EQ(log.count(missing("/no/such/dir/" + libName)), 0);
      EXPECT_EQ(log.count("I[004]: Loading AMI library file " + libFolder + "/" + libName + "..."),
                2);  // both stages read the same plain keys
      for (TSubStage* s : model->getStages())
        EXPECT_TRUE(static_cast<TAMIProxy*>(s)->isBound()) << s->getInstName();
      EXPECT_EQ(model->getStages()[1]->getInstName(), "PROXY7");
    } else {
      try {
        model->parsePrm(buf.data(), &tree);
        ADD_FAILURE() << "no fatal message";
      } catch (TException* e) {
        delete e;
      }
      EXPECT_EQ(log.count(missing(c.folder + "/" + libName, 'F')), 1);
      EXPECT_EQ(log.count("[004]"), 0);
    }
  }
}

// With KRVPROXY_GEN_CONFG true and no file named, the file takes the library id's name and
// holds every key with its description; a proxy reading it gets the same values back, and
// keys the file lacks become empty.
TEST_F(ProxyConfig, ConfigFileWrittenAndRead) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(mDir.path().c_str()), 0);
  struct Restore {
    const char* dir;
    ~Restore() { EXPECT_EQ(chdir(dir), 0); }
  } restore{cwd};

  for (const char* genValue : {"1", "True", "yes"}) {
    SCOPED_TRACE(genValue);
    LogCapture log;
    auto gen = wholeProxy(std::string("(gen (KRVPROXY_LOAD_LIBS ") + FAKE_INITWAVE +
                          ") (KRVPROXY_GEN_CONFG " + genValue +
                          ") (KRVPROXY_GWAV_SAVE w.txt))", "gen");
    EXPECT_EQ(gen->getValue(TAMIProxy::PROXY_CONFG), "gen.cfg");
    EXPECT_EQ(gen->getValue(TAMIProxy::PROXY_LIBID), "gen");
    ASSERT_TRUE(test::fileExists("gen.cfg"));
    const std::string text = test::readFile("gen.cfg");
    for (int i = 0; i < TAMIProxy::NUM_PROXYCFG; ++i) {
      EXPECT_NE(text.find(std::string("# ") + TAMIProxy::keyTable()[i].name + " : " +
                          TAMIProxy::keyTable()[i].desc + "\n"),
                std::string::npos)
          << TAMIProxy::keyTable()[i].name;
    }
    EXPECT_NE(text.find(std::string("KRVPROXY_LOAD_LIBS = ") + FAKE_INITWAVE + "\n"),
              std::string::npos);
    EXPECT_NE(text.find("KORVEL_PROXY_CONFG = gen.cfg\n"), std::string::npos);
    ASSERT_EQ(unlink("gen.cfg"), 0);
  }

  {
    LogCapture log;
    auto named = wholeProxy("(m (KORVEL_PROXY_LIBID lib7) (KRVPROXY_GEN_CONFG 1))");
    EXPECT_EQ(named->getModelID(), "lib7");
    EXPECT_TRUE(test::fileExists("lib7.cfg"));
    EXPECT_FALSE(test::fileExists("m.cfg"));
    auto notGen = wholeProxy("(n (KRVPROXY_GEN_CONFG 0))", "n");
    EXPECT_FALSE(test::fileExists("n.cfg"));
    // A value that is neither true nor false writes nothing, and says so.
    log.clear();
    auto unclear = wholeProxy("(o (KRVPROXY_GEN_CONFG on))", "o");
    EXPECT_FALSE(test::fileExists("o.cfg"));
    EXPECT_EQ(log.count("KRVPROXY_GEN_CONFG value \"on\" is neither true nor false"), 1)
        << log.text();
  }

  LogCapture log;
  auto gen = wholeProxy(std::string("(gen (KRVPROXY_LOAD_LIBS ") + FAKE_INITWAVE +
                        ") (KRVPROXY_GEN_CONFG 1) (KRVPROXY_GWAV_SAVE w.txt))", "gen");
  log.clear();
  // The file replaces every value; the text's own INIT_SAVE is gone, GEN_CONFG too, and no
  // file is written although the file says to generate one.
  ASSERT_EQ(unlink("lib7.cfg"), 0);
  auto reader = wholeProxy("(other (KORVEL_PROXY_CONFG gen.cfg) (KRVPROXY_INIT_SAVE i.txt))",
                           "other");
  for (int i = 0; i < TAMIProxy::NUM_PROXYCFG; ++i)
    EXPECT_EQ(reader->getCfgVals()[i], gen->getCfgVals()[i]) << TAMIProxy::keyTable()[i].name;
  EXPECT_EQ(reader->getValue(TAMIProxy::INIT_SAVE), "");
  EXPECT_EQ(reader->getModelID(), "gen");
  EXPECT_TRUE(reader->isBound());
  EXPECT_EQ(bindLines(log), expectBind("YYNNN"));
  EXPECT_FALSE(test::fileExists("other.cfg"));

  // A file without the key leaves it empty.
  test::writeFile("part.cfg", "# partial\nKRVPROXY_GWAV_LOAD = back.txt\n");
  auto part = wholeProxy("(p (KORVEL_PROXY_CONFG part.cfg) (KRVPROXY_GWAV_SAVE s.txt))", "p");
  EXPECT_EQ(part->getValue(TAMIProxy::GWAV_LOAD), "back.txt");
  EXPECT_EQ(part->getValue(TAMIProxy::GWAV_SAVE), "");
  EXPECT_EQ(part->getValue(TAMIProxy::PROXY_LIBID), "p");
}

// A configuration file that is missing or cannot be read leaves the values as gathered and
// loads nothing; the proxy cannot be what the parameters ask for, says why naming the key,
// and fails.
TEST_F(ProxyConfig, UnreadableConfigFileIsRefusedAndChangesNothing) {
  ASSERT_EQ(mkdir(mDir.file("folder.cfg").c_str(), 0700), 0);
  const std::pair<std::string, std::string> cases[] = {
      {mDir.file("none.cfg"), "does not exist"}, {mDir.file("folder.cfg"), "is a folder, not a file"}};
  for (const auto& c : cases) {
    const std::string& cfg = c.first;
    SCOPED_TRACE(cfg);
    LogCapture log;
    auto proxy = wholeProxy("(m (KORVEL_PROXY_CONFG " + cfg + ") (KRVPROXY_LOAD_LIBS " +
                            FAKE_ALL + ") (KRVPROXY_GEN_CONFG 1) (KRVPROXY_INIT_SAVE i.txt))");
    EXPECT_EQ(log.count("E[000]: KORVEL_PROXY_CONFG: the file " + cfg + " " + c.second +
                        "; it is not read; the proxy cannot be set up, AMI_Init fails"),
              1)
        << log.text();
    EXPECT_FALSE(proxy->isUsable());
    EXPECT_FALSE(proxy->isBound());
    EXPECT_EQ(proxy->getValue(TAMIProxy::LOAD_LIBS), FAKE_ALL);
    EXPECT_EQ(proxy->getValue(TAMIProxy::INIT_SAVE), "i.txt");
    EXPECT_EQ(proxy->getValue(TAMIProxy::PROXY_LIBID), "");
    EXPECT_EQ(log.count("[005]"), 0);
  }
  EXPECT_FALSE(test::fileExists(mDir.file("none.cfg")));
}

// The library id names the generated file: one that would put it outside the working folder
// is refused with message 21, and no file is written; the proxy goes on.
TEST_F(ProxyConfig, LibraryIdThatLeavesTheFolderNamesNoFile) {
  ASSERT_EQ(mkdir(mDir.file("work").c_str(), 0700), 0);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(mDir.file("work").c_str()), 0);
  struct Restore {
    const char* dir;
    ~Restore() { EXPECT_EQ(chdir(dir), 0); }
  } restore{cwd};

  const struct {
    const char* text;
    const char* id;
  } cases[] = {{"(m (KORVEL_PROXY_LIBID ../x) (KRVPROXY_GEN_CONFG 1))", "../x"},
               {"(m (KORVEL_PROXY_LIBID sub/x) (KRVPROXY_GEN_CONFG 1))", "sub/x"},
               {"(m (KORVEL_PROXY_LIBID sub\\x) (KRVPROXY_GEN_CONFG 1))", "sub\\x"},
               {"(m (KORVEL_PROXY_LIBID ..) (KRVPROXY_GEN_CONFG 1))", ".."},
               {"(m (KRVPROXY_GEN_CONFG 1))", "../root"}};  // the model name as the id
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    auto proxy = wholeProxy(c.text, c.id == std::string("../root") ? "../root" : "m");
    EXPECT_EQ(log.count("E[021]: Required Config setting KORVEL_PROXY_LIBID is not set or "
                        "invalid."),
              1);
    EXPECT_EQ(log.count(std::string("E[000]: The library id \"") + c.id +
                        "\" holds a folder separator or \"..\": no configuration file is "
                        "named after it"),
              1);
    EXPECT_EQ(proxy->getValue(TAMIProxy::PROXY_CONFG), "");
    std::vector<std::string> names;
    EXPECT_TRUE(TFileUtil::dirFiles(mDir.path(), names));
    EXPECT_EQ(names, std::vector<std::string>{"work"});
    EXPECT_TRUE(TFileUtil::dirFiles(".", names));
    EXPECT_TRUE(names.empty());
  }
  // A plain id, dots and all, still names its file.
  LogCapture log;
  auto plain = wholeProxy("(m (KORVEL_PROXY_LIBID a.b) (KRVPROXY_GEN_CONFG 1))");
  EXPECT_TRUE(test::fileExists("a.b.cfg"));
  EXPECT_EQ(log.count("[021]"), 0);
}

TEST_F(ProxyConfig, LogFileTakesTheLinesFromThenOn) {
  const std::string path = mDir.file("proxy.log");
  {
    LogCapture log;
    auto proxy = wholeProxy("(m (KRVPROXY_FILE_LOGS " + path + ") (KRVPROXY_LOAD_LIBS " +
                            FAKE_INITWAVE + "))");
    TLogger::getInstance()->logMsg(TLogger::INFO, "after");
  }
  TLogger::getInstance()->setLogFile(std::string());  // back to the console
  const std::string text = test::readFile(path);
  EXPECT_NE(text.find(std::string("I[004]: Loading AMI library file ") + FAKE_INITWAVE), std::string::npos);
  EXPECT_NE(text.find("I[005]: AMI-API function AMI_Resolve identified? No\n"), std::string::npos);
  EXPECT_NE(text.find("I[000]: after\n"), std::string::npos);

  LogCapture log;
  auto bad = wholeProxy("(m (KRVPROXY_FILE_LOGS " + mDir.file("no/such/dir.log") + "))");
  EXPECT_EQ(log.count("E[000]: Log file " + mDir.file("no/such/dir.log") + " cannot be written"),
            1);
  EXPECT_FALSE(TLogger::getInstance()->hasLogFile());
}

// The library is loaded from the file that was opened and judged, never by its name again:
// what is no regular file within the bound is refused without waiting, a file that is no
// library is named as given in the loader's text, and each opening loads its own file, also
// when an earlier opening's library is still loaded by someone else.
TEST_F(ProxyConfig, LibraryIsLoadedFromTheFileItOpened) {
  ASSERT_EQ(mkfifo(mDir.file("fifo.so").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(mDir.file("folder.so").c_str(), 0700), 0);
  test::writeFile(mDir.file("text.so"), "not a library\n");
  const struct {
    std::string path;
    int64_t limit;
    TInputFile::State state;
  } refused[] = {
      {mDir.file("fifo.so"), TAMIProxy::LIBRARY_LIMIT, TInputFile::SPECIAL},
      {mDir.file("folder.so"), TAMIProxy::LIBRARY_LIMIT, TInputFile::FOLDER},
      {mDir.file("none.so"), TAMIProxy::LIBRARY_LIMIT, TInputFile::MISSING},
      {FAKE_ALL, 1000, TInputFile::TOO_LARGE},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    TDynLib lib;
    EXPECT_FALSE(lib.openFile(c.path, c.limit));
    EXPECT_EQ(lib.getState(), c.state);
    EXPECT_FALSE(lib.isOpen());
  }
  TDynLib text;
  EXPECT_FALSE(text.openFile(mDir.file("text.so"), TAMIProxy::LIBRARY_LIMIT));
  EXPECT_EQ(text.getState(), TInputFile::READY);
  EXPECT_NE(text.getError().find(mDir.file("text.so")), std::string::npos) << text.getError();
  EXPECT_EQ(text.getError().find("/proc/"), std::string::npos) << text.getError();

  // Both variants kept loaded by name elsewhere, and loaded in turn from their files.
  Fake all(FAKE_ALL), initWave(FAKE_INITWAVE);
  for (int round = 0; round < 3; ++round) {
    for (const char* path : {FAKE_ALL, FAKE_INITWAVE}) {
      SCOPED_TRACE(path);
      TDynLib lib;
      ASSERT_TRUE(lib.openFile(path, TAMIProxy::LIBRARY_LIMIT)) << lib.getError();
      EXPECT_EQ(lib.getState(), TInputFile::READY);
      auto state = reinterpret_cast<FakeStateFn>(lib.getSymbol("fake_state"));
      ASSERT_NE(state, nullptr);
      EXPECT_EQ(state(), path == std::string(FAKE_ALL) ? &all.state() : &initWave.state());
      EXPECT_EQ(lib.getSymbol("AMI_Close") != nullptr, path == std::string(FAKE_ALL));
    }
  }

  // Through the proxy: the FIFO is refused naming it, the library binds.
  LogCapture log;
  auto fifo = wholeProxy("(m (KRVPROXY_LOAD_LIBS " + mDir.file("fifo.so") + "))");
  EXPECT_FALSE(fifo->isBound());
  EXPECT_EQ(log.count("E[000]: KRVPROXY_LOAD_LIBS: the library " + mDir.file("fifo.so") +
                      " is not a regular file (a FIFO, a device or a socket); the proxy cannot "
                      "be set up, AMI_Init fails"),
            1)
      << log.text();
  auto bound = wholeProxy(std::string("(m (KRVPROXY_LOAD_LIBS ") + FAKE_INITWAVE + "))");
  EXPECT_TRUE(bound->isBound());
  EXPECT_NE(bound->getInitFn(), nullptr);
  EXPECT_EQ(bound->getCloseFn(), nullptr);
}

// A whole-model proxy whose string also names a chain runs no chain: a warning names the
// chain and the keys of it that are not run. A proxy without a chain, and a chain's proxy
// stage, say nothing of it.
TEST_F(ProxyConfig, ChainBesideAWholeModelProxyIsWarnedOf) {
  const std::string lib = FAKE_INITWAVE;
  const std::string tail = "; they go to the wrapped library with the rest of the string";
  const std::string stageHint =
      ". A chain's PROXY stage takes its library from KORVEL_PROXY_CONFG or the environment";
  const struct {
    std::string text;
    std::string line;  // empty: no warning of it
  } cases[] = {
      {"(m (KRVPROXY_LOAD_LIBS " + lib + ") (MDL_SUB_MODS \"FFE PROXY\") (FFE_PARM_PRE1 -0.1) "
       "(FFE_PARM_MAIN 0.75) (KRVPROXY_INIT_SAVE x.txt) (other 1))",
       "W[000]: KRVPROXY_LOAD_LIBS makes model m a proxy around " + lib +
           ": the chain of MDL_SUB_MODS (FFE PROXY) is not built, and these keys are not run by "
           "it: MDL_SUB_MODS, FFE_PARM_PRE1, FFE_PARM_MAIN" + tail + stageHint},
      // CTLE2's adaptation reads CADP2_ keys; no stage reads those of CTLE or CADP.
      {"(m (IBISAMI_PROXY_TYPE 1) (MDL_SUB_MODS CTLE2,DFE DSP) (MDL_BIT_TIME 1e-10) "
       "(CTLE2_PARM_MODE 1) (CTLE_PARM_MODE 2) (CADP2_NUM_LOCK 4) (CADP_NUM_LOCK 3) "
       "(Model_Specific (DFE_PARM_TAPS 3) (CDR_PARM_GAIN 2) (AMI_DSP_STOP 40) (AMI_FFEOPT_X 1)))",
       "W[000]: IBISAMI_PROXY_TYPE makes model m a proxy: the chain of MDL_SUB_MODS (CTLE2,DFE "
       "DSP) is not built, and these keys are not run by it: MDL_SUB_MODS, MDL_BIT_TIME, "
       "CTLE2_PARM_MODE, CADP2_NUM_LOCK, DFE_PARM_TAPS, CDR_PARM_GAIN, AMI_DSP_STOP"},
      {"(m (KRVPROXY_LOAD_LIBS " + lib + ") (FFE_PARM_PRE1 -0.1) (MDL_BIT_TIME 1e-10))", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    auto proxy = wholeProxy(c.text);
    if (c.line.empty()) {
      EXPECT_EQ(log.count("W[000]"), 0) << log.text();
    } else {
      EXPECT_EQ(log.count("W[000]"), 1) << log.text();
      EXPECT_EQ(log.count(c.line), 1) << log.text();
    }
  }
  // A proxy stage of a chain: the chain is the model's.
  ScopedEnv env("KRVPROXY_LOAD_LIBS", FAKE_INITWAVE);
  LogCapture log;
  std::vector<char> buf = test::buffer("(m (MDL_SUB_MODS PROXY) (FFE_PARM_PRE1 -0.1))");
  TAMIParam tree;
  ASSERT_TRUE(tree.parseData(buf.data()));
  std::unique_ptr<TAMIModel> model(TAMIModel::buildAMIModel(&tree, "m", 1e-12, 32e-12));
  model->parsePrm(buf.data(), &tree);
  EXPECT_EQ(log.count("is not built"), 0) << log.text();
}

}  // namespace
