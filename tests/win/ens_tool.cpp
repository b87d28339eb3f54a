// Encrypts a data file in the format of the build it belongs to, with the pass phrase of the
// library's data files (KORVEL_DATA_PASSPHRASE), into each output named:
//   ens_tool <plain file> <encrypted file>...
// so that the Linux and the Windows builds each make a table for themselves and one for the other.
#include <cstdio>
#include <exception>
#include <string>

#include "TEncDecUtil.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: ens_tool <plain file> <encrypted file>...\n");
    return 2;
  }
  std::string phrase;
  if (!KRV::TEncDecUtil::getDataPassPhrase(phrase)) return 1;
  for (int i = 2; i < argc; ++i) {
    try {
      if (!KRV::TEncDecUtil::encryptFileToFile(argv[1], argv[i], phrase)) {
        std::printf("%s does not exist\n", argv[1]);
        return 1;
      }
    } catch (const std::exception& e) {
      std::printf("%s: %s\n", argv[i], e.what());
      return 1;
    }
  }
  return 0;
}
