#include <gtest/gtest.h>

#include <cryptopp/cryptlib.h>
#include <cryptopp/default.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "TEncDecUtil.h"
#include "TFileUtil.h"
#include "TLogger.h"

using namespace KRV;

namespace {

const std::string kPhrase = "t3st-Phr@";

std::string tempPath(const std::string& tag) {
  return ::testing::TempDir() + "encdec_" + tag + "_" + std::to_string(getpid());
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

// What CryptoPP raises when the text will not decrypt.
std::string decryptError(const std::string& hex, const std::string& phrase) {
  try {
    TEncDecUtil::decryptStrFrStr(hex, phrase);
  } catch (const CryptoPP::Exception& e) {
    return e.what();
  }
  return "";
}

}  // namespace

TEST(TEncDecUtil, FileRoundTripIsByteForByte) {
  std::string content = "key,value\r\nA,1\r\nB,2\n\rC,\x01\x02\xff";
  content.push_back('\0');
  content += "tail without line end";
  const std::string plain = tempPath("plain.csv"), enc = tempPath("table.ENS"),
                    back = tempPath("back.csv");
  writeBytes(plain, content);
  ASSERT_TRUE(TEncDecUtil::encryptFileToFile(plain, enc, kPhrase));
  const std::string hex = readBytes(enc);
  for (char c : hex) ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(c)) && !std::islower(c)) << c;
  EXPECT_EQ(hex.size(), 144 + 32 * (content.size() / 16));
  EXPECT_EQ(TEncDecUtil::decryptStrFrFile(enc, kPhrase), content);
  ASSERT_TRUE(TEncDecUtil::decryptFileFrFile(enc, back, kPhrase));
  EXPECT_EQ(readBytes(back), content);
  EXPECT_EQ(TEncDecUtil::decryptStrFrStr(TEncDecUtil::encryptFileToStr(plain, kPhrase), kPhrase), content);
  std::remove(plain.c_str());
  std::remove(enc.c_str());
  std::remove(back.c_str());
}

TEST(TEncDecUtil, HexTextHasTheFormatsLength) {
  // Salt, key check and MAC around whole cipher blocks: 72 + 16 * floor(n / 16) bytes.
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 100u, 1000u}) {
    std::string text(n, 'x');
    std::string hex = TEncDecUtil::encryptStrToStr(text, kPhrase);
    EXPECT_EQ(hex.size(), 144 + 32 * (n / 16)) << n;
    EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_EQ(TEncDecUtil::decryptStrFrStr(hex, kPhrase), text);
  }
  // The random salt makes every encryption different.
  std::string a = TEncDecUtil::encryptStrToStr("same", kPhrase), b = TEncDecUtil::encryptStrToStr("same", kPhrase);
  EXPECT_NE(a, b);
  EXPECT_EQ(TEncDecUtil::decryptStrFrStr(a, kPhrase), "same");
  EXPECT_EQ(TEncDecUtil::decryptStrFrStr(b, kPhrase), "same");
  // Lower-case hex reads as well.
  std::string lower = a;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(TEncDecUtil::decryptStrFrStr(lower, kPhrase), "same");
}

TEST(TEncDecUtil, WrongPhraseChangedOrCutDataRaise) {
  const std::string text = "row 1\nrow 2\nrow 3 with some more text to fill blocks\n";
  const std::string hex = TEncDecUtil::encryptStrToStr(text, kPhrase);
  std::string wrong = kPhrase;
  wrong[4] = 'X';
  EXPECT_EQ(decryptError(hex, wrong), "DataDecryptor: cannot decrypt message with this passphrase");

  std::string changed = hex;
  const std::size_t at = hex.size() / 2;
  changed[at] = changed[at] == '0' ? '1' : '0';
  EXPECT_NE(decryptError(changed, kPhrase), "");
  for (std::size_t keep : {hex.size() - 2, hex.size() - 32, hex.size() / 2, std::size_t(40), std::size_t(0)})
    EXPECT_NE(decryptError(hex.substr(0, keep), kPhrase), "") << keep;
}

TEST(TEncDecUtil, MissingInputsAndFailedDecryptionLeaveNoOutput) {
  const std::string missing = tempPath("missing.ENS"), out = tempPath("out.csv");
  writeBytes(out, "older output");
  EXPECT_FALSE(TEncDecUtil::decryptFileFrFile(missing, out, kPhrase));
  EXPECT_EQ(readBytes(out), "older output");  // untouched
  EXPECT_FALSE(TEncDecUtil::encryptFileToFile(missing, out, kPhrase));
  EXPECT_EQ(TEncDecUtil::decryptStrFrFile(missing, kPhrase), "");
  EXPECT_EQ(TEncDecUtil::encryptFileToStr(missing, kPhrase), "");

  // A decryption that fails has already removed the older output and makes no new one.
  const std::string enc = tempPath("bad.ENS");
  writeBytes(enc, TEncDecUtil::encryptStrToStr("secret table", kPhrase));
  EXPECT_THROW(TEncDecUtil::decryptFileFrFile(enc, out, "other"), CryptoPP::Exception);
  EXPECT_FALSE(fileExists(out));
  // An output that cannot be created raises the sink's error.
  EXPECT_THROW(TEncDecUtil::decryptFileFrFile(enc, tempPath("no/such/dir/x.csv"), kPhrase),
               CryptoPP::Exception);
  std::remove(enc.c_str());
}

TEST(TEncDecUtil, TheWindowsBuildsFormatDoesNotOpenAndSaysSo) {
  // What the Windows builds write: DES-EDE2, SHA-1 key derivation, HMAC-SHA1, as upper-case hex.
  std::string windowsHex;
  CryptoPP::StringSource("FFE_PARM_PRE1\n-0.1\n", true,
                         new CryptoPP::LegacyEncryptorWithMAC(
                             reinterpret_cast<const CryptoPP::byte*>(kPhrase.data()), kPhrase.size(),
                             new CryptoPP::HexEncoder(new CryptoPP::StringSink(windowsHex), true)));
  const std::string error = decryptError(windowsHex, kPhrase);
  EXPECT_EQ(error,
            "The data is encrypted in the Windows builds' format (DES-EDE2, HMAC-SHA1); this build "
            "reads only the Linux build's format (AES-128, HMAC-SHA256)");
  // With a wrong pass phrase the format cannot be told: the decryptor's own error stands.
  EXPECT_EQ(decryptError(windowsHex, "t3st-Phr@x"),
            "DataDecryptor: cannot decrypt message with this passphrase");
  // The build's own files still open.
  EXPECT_EQ(TEncDecUtil::decryptStrFrStr(TEncDecUtil::encryptStrToStr("a", kPhrase), kPhrase), "a");
}

// What Crypto++'s own chain (its hex decoder, then the decryptor) makes of a hex text: the clear
// text, or the error's text after "error: ".
std::string cryptoppDecrypts(const std::string& hex, const std::string& phrase) {
  std::string plain;
  try {
    CryptoPP::StringSource(
        hex, true,
        new CryptoPP::HexDecoder(new CryptoPP::DefaultDecryptorWithMAC(
            reinterpret_cast<const CryptoPP::byte*>(phrase.data()), phrase.size(),
            new CryptoPP::StringSink(plain), true)));
  } catch (const CryptoPP::Exception& e) {
    return std::string("error: ") + e.what();
  }
  return plain;
}

template <typename Call>
std::string outcomeOf(Call call) {
  try {
    return call();
  } catch (const CryptoPP::Exception& e) {
    return std::string("error: ") + e.what();
  }
}

// Every character that is no hex digit is skipped, digits of either case pair up across
// whatever stands between them and across the pieces a file is read in, and a lone last digit
// is dropped, as by Crypto++'s hex decoder; the same hex text decrypts to the same clear text,
// or raises the same error, from a text and from a file.
TEST(TEncDecUtil, HexReadsAsCryptoppsHexDecoderReadsIt) {
  std::string text;
  for (int r = 0; r < 6000; ++r) text += std::to_string(r) + ",0.5,-1e-3,\"FFE\"\r\n";
  const std::string hex = TEncDecUtil::encryptStrToStr(text, kPhrase);
  ASSERT_GT(hex.size(), 3u * 65536);  // read from a file in several pieces
  // Every n-th digit followed by the junk (n odd: pairs split across the junk, and across the
  // pieces of a file's reading).
  const auto spread = [](const std::string& digits, size_t n, const std::string& junk) {
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
      out += digits[i];
      if (i % n == n - 1) out += junk;
    }
    return out;
  };
  std::string mixed = hex;
  for (size_t i = 0; i < mixed.size(); i += 3)
    mixed[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(mixed[i])));
  std::string changed = hex;
  changed[hex.size() / 2] = changed[hex.size() / 2] == '7' ? '8' : '7';
  const struct {
    const char* what;
    std::string hex;
  } cases[] = {
      {"lines of 64 digits, LF", spread(hex, 64, "\n")},
      {"lines of 77 digits, CR LF", spread(hex, 77, "\r\n")},
      {"a blank after every 3rd digit", spread(hex, 3, " ")},
      {"characters near the digits and beyond ASCII", spread(hex, 5, std::string("G@`g/:\xff\x80\0", 9))},
      {"mixed case", mixed},
      {"a lone digit at the end", hex + "A"},
      {"junk only after the last digit", hex + "\r\n\n  "},
      {"a digit changed", changed},
      {"cut in mid-byte, junk after", spread(hex.substr(0, hex.size() - 33), 50, "-")},
      {"cut by a whole block", hex.substr(0, hex.size() - 32)},
      {"no digit at all", "xyz\n"},
  };
  const std::string path = tempPath("messy.ENS");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string expected = cryptoppDecrypts(c.hex, kPhrase);
    EXPECT_EQ(outcomeOf([&] { return TEncDecUtil::decryptStrFrStr(c.hex, kPhrase); }), expected);
    writeBytes(path, c.hex);
    EXPECT_EQ(outcomeOf([&] { return TEncDecUtil::decryptStrFrFile(path, kPhrase); }), expected);
  }
  // The cases above decrypt where the whole text is there.
  EXPECT_EQ(cryptoppDecrypts(cases[0].hex, kPhrase), text);
  EXPECT_EQ(cryptoppDecrypts(cases[3].hex, kPhrase), text);
  EXPECT_EQ(cryptoppDecrypts(cases[5].hex, kPhrase), text);
  std::remove(path.c_str());
}

// A file of the Windows builds' format, read from the file: the second attempt reads the file
// again from its start and names the format.
TEST(TEncDecUtil, TheWindowsBuildsFormatInAFileSaysSoToo) {
  std::string windowsHex;
  CryptoPP::StringSource("FFE_PARM_PRE1\n-0.1\n", true,
                         new CryptoPP::LegacyEncryptorWithMAC(
                             reinterpret_cast<const CryptoPP::byte*>(kPhrase.data()), kPhrase.size(),
                             new CryptoPP::HexEncoder(new CryptoPP::StringSink(windowsHex), true)));
  const std::string enc = tempPath("windows.ENS");
  writeBytes(enc, windowsHex);
  try {
    TEncDecUtil::decryptStrFrFile(enc, kPhrase);
    ADD_FAILURE() << "no error";
  } catch (const CryptoPP::Exception& e) {
    EXPECT_EQ(std::string(e.what()),
              "The data is encrypted in the Windows builds' format (DES-EDE2, HMAC-SHA1); this "
              "build reads only the Linux build's format (AES-128, HMAC-SHA256)");
  }
  std::remove(enc.c_str());
}

// What is no regular file within the bound is refused as it is opened, without blocking and
// without a byte read: a FIFO without a writer, /dev/zero, a folder, a file beyond the bound.
// An older output stays as it was.
TEST(TEncDecUtil, SpecialFilesAreRefusedWithoutBlockingOrReading) {
  const std::string dir = tempPath("special");
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("/dev/zero", (dir + "/zero").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/folder").c_str(), 0700), 0);
  // Sparse: beyond both bounds, taking no room.
  writeBytes(dir + "/huge", "");
  ASSERT_EQ(::truncate((dir + "/huge").c_str(), static_cast<off_t>(TFileUtil::ENCRYPTED_LIMIT + 1)), 0);
  const std::string out = dir + "/out.csv";
  writeBytes(out, "older output");
  const struct {
    const char* name;
    const char* says;
  } cases[] = {
      {"fifo", "is not a regular file (a FIFO, a device or a socket)"},
      {"zero", "is not a regular file (a FIFO, a device or a socket)"},
      {"folder", "is a folder, not a file"},
      {"huge", "is larger than "},
  };
  ::alarm(60);  // a read that blocks ends the test here
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir + "/" + c.name;
    const std::string start = "The file " + path + " " + c.says;
    const std::function<void()> calls[] = {
        [&] { TEncDecUtil::decryptStrFrFile(path, kPhrase); },
        [&] { TEncDecUtil::decryptFileFrFile(path, out, kPhrase); },
        [&] { TEncDecUtil::encryptFileToStr(path, kPhrase); },
        [&] { TEncDecUtil::encryptFileToFile(path, out, kPhrase); },
    };
    for (const auto& call : calls) {
      try {
        call();
        ADD_FAILURE() << "no error";
      } catch (const CryptoPP::Exception& e) {
        EXPECT_EQ(std::string(e.what()).compare(0, start.size(), start), 0) << e.what();
        EXPECT_NE(std::string(e.what()).find("; it is not read"), std::string::npos) << e.what();
      }
      EXPECT_EQ(readBytes(out), "older output");
    }
  }
  ::alarm(0);
  std::system(("rm -rf '" + dir + "'").c_str());
}

TEST(TEncDecUtil, DataPassPhraseIsASettingAndNeverLogged) {
  TLogger::reset();
  std::ostringstream stream;
  TLogger::getInstance()->setAMIStream(&stream);
  std::string phrase = "untouched";

  ::unsetenv(TEncDecUtil::sPassPhraseVar);
  EXPECT_FALSE(TEncDecUtil::getDataPassPhrase(phrase));
  EXPECT_TRUE(phrase.empty());
  EXPECT_NE(stream.str().find("KORVEL_DATA_PASSPHRASE"), std::string::npos);

  stream.str("");
  ::setenv(TEncDecUtil::sPassPhraseVar, "S9-chars!", 1);
  EXPECT_TRUE(TEncDecUtil::getDataPassPhrase(phrase));
  EXPECT_EQ(phrase, "S9-chars!");
  EXPECT_EQ(stream.str().find("S9-chars!"), std::string::npos);
  ::unsetenv(TEncDecUtil::sPassPhraseVar);
  TLogger::getInstance()->setAMIStream(nullptr);
}
