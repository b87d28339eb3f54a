#ifndef KRV_TENCDECUTIL_H
#define KRV_TENCDECUTIL_H

#include <string>

namespace KRV {

// Password-based encryption of data files and texts (Crypto++'s encryptor with MAC, stored as
// upper-case hex). Errors of the cryptography (wrong pass phrase, changed or cut data, an
// output that cannot be written, data in the other platform's format) are CryptoPP::Exception
// and reach the caller. The Linux build writes and reads AES-128/HMAC-SHA256, the Windows builds
// DES-EDE2/HMAC-SHA1: a file made by one does not open in the other. Hex is read as Crypto++'s
// hex decoder reads it: in either case, every other character skipped.
//
// Files are opened once and read through that opening only, in pieces: a regular file within
// the bound of its kind (ENCRYPTED_LIMIT for encrypted files, TEXT_LIMIT for plain ones, see
// TFileUtil). A FIFO, a device, a socket, a folder, a file that cannot be read or one beyond
// the bound is refused with a CryptoPP::Exception naming the file, without blocking and without
// a byte read, even when it took the name after a caller looked at it.
class TEncDecUtil {
public:
  // Plain content of an encrypted file; empty when the file does not exist.
  static std::string decryptStrFrFile(const std::string& path, const std::string& phrase);
  static std::string decryptStrFrStr(const std::string& hex, const std::string& phrase);
  // Decrypts the file into outPath (replacing it); false when the input does not exist.
  static bool decryptFileFrFile(const std::string& path, const std::string& outPath,
                                const std::string& phrase);
  static std::string encryptStrToStr(const std::string& text, const std::string& phrase);
  // Encrypted hex text of the file's content; empty when the file does not exist.
  static std::string encryptFileToStr(const std::string& path, const std::string& phrase);
  static bool encryptFileToFile(const std::string& path, const std::string& outPath,
                                const std::string& phrase);

  // The pass phrase of the library's encrypted data files (".ENS"): the environment variable
  // KORVEL_DATA_PASSPHRASE. False, with an error logged, when it is not set or empty. The
  // phrase itself is never logged.
  static bool getDataPassPhrase(std::string& phrase);

  static const char* const sPassPhraseVar;
};

}  // namespace KRV

#endif
