#include "TEncDecUtil.h"

#include <cryptopp/default.h>
#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>

#include "TFileSys.h"
#include "TFileUtil.h"
#include "TLogger.h"

namespace KRV {

const char* const TEncDecUtil::sPassPhraseVar = "KORVEL_DATA_PASSPHRASE";

namespace {

const CryptoPP::byte* bytesOf(const std::string& phrase) {
  return reinterpret_cast<const CryptoPP::byte*>(phrase.data());
}

CryptoPP::BufferedTransformation* decryptChain(const std::string& phrase,
                                               CryptoPP::BufferedTransformation* sink) {
  return new CryptoPP::HexDecoder(
      new CryptoPP::DefaultDecryptorWithMAC(bytesOf(phrase), phrase.size(), sink, true));
}

CryptoPP::BufferedTransformation* encryptChain(const std::string& phrase,
                                               CryptoPP::BufferedTransformation* sink) {
  return new CryptoPP::DefaultEncryptorWithMAC(bytesOf(phrase), phrase.size(),
                                               new CryptoPP::HexEncoder(sink, true, 0, "", ""));
}

void writeBinary(const std::string& outPath, const std::string& content) {
  CryptoPP::StringSource(content, true, new CryptoPP::FileSink(outPath.c_str(), true));
}

}  // namespace

std::string TEncDecUtil::decryptStrFrFile(const std::string& path, const std::string& phrase) {
  std::string plain;
  if (!TFileUtil::exists(path)) return plain;
  CryptoPP::FileSource(path.c_str(), true, decryptChain(phrase, new CryptoPP::StringSink(plain)),
                       true);
  return plain;
}

std::string TEncDecUtil::decryptStrFrStr(const std::string& hex, const std::string& phrase) {
  std::string plain;
  CryptoPP::StringSource(hex, true, decryptChain(phrase, new CryptoPP::StringSink(plain)));
  return plain;
}

bool TEncDecUtil::decryptFileFrFile(const std::string& path, const std::string& outPath,
                                    const std::string& phrase) {
  if (!TFileUtil::exists(path)) return false;
  if (TFileUtil::exists(outPath)) TFileSys::removeFile(outPath);
  // Decrypted in memory first, so a failure leaves no output behind.
  std::string plain = decryptStrFrFile(path, phrase);
  writeBinary(outPath, plain);
  return true;
}

std::string TEncDecUtil::encryptStrToStr(const std::string& text, const std::string& phrase) {
  std::string hex;
  CryptoPP::StringSource(text, true, encryptChain(phrase, new CryptoPP::StringSink(hex)));
  return hex;
}

std::string TEncDecUtil::encryptFileToStr(const std::string& path, const std::string& phrase) {
  std::string hex;
  if (!TFileUtil::exists(path)) return hex;
  CryptoPP::FileSource(path.c_str(), true, encryptChain(phrase, new CryptoPP::StringSink(hex)),
                       true);
  return hex;
}

bool TEncDecUtil::encryptFileToFile(const std::string& path, const std::string& outPath,
                                    const std::string& phrase) {
  if (!TFileUtil::exists(path)) return false;
  if (TFileUtil::exists(outPath)) TFileSys::removeFile(outPath);
  std::string hex = encryptFileToStr(path, phrase);
  writeBinary(outPath, hex);
  return true;
}

bool TEncDecUtil::getDataPassPhrase(std::string& phrase) {
  // Read at run time and kept out of the sources and the build.
  const char* value = getEnvVal(sPassPhraseVar, nullptr);
  phrase = value ? value : "";
  if (!phrase.empty()) return true;
  TLogger::getInstance()->logMsg(
      TLogger::ERROR, "%s",
      "The pass phrase of encrypted data files is not set: set the environment variable "
      "KORVEL_DATA_PASSPHRASE.");
  return false;
}

}  // namespace KRV
