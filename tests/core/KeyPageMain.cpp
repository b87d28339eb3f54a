// keys_page: prints the blocks of the keys reference that come from the key tables, or, with
// --write PAGE, prints them again into the page in place (docs/keys.md), its prose untouched.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "KeyPage.h"

int main(int argc, char** argv) {
  using namespace KRV::keypage;
  if (argc == 1) {
    for (const Block& block : blocks())
      std::cout << "<!-- keys " << block.name << " -->\n"
                << block.text << "<!-- end keys " << block.name << " -->\n\n";
    return 0;
  }
  if (argc != 3 || std::string(argv[1]) != "--write") {
    std::cerr << "usage: keys_page [--write PAGE]\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "keys_page: " << argv[2] << " cannot be read\n";
    return 1;
  }
  std::ostringstream page;
  page << in.rdbuf();
  in.close();
  std::vector<std::string> missing;
  const std::string text = rewrite(page.str(), missing);
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) {
    std::cerr << "keys_page: " << argv[2] << " cannot be written\n";
    return 1;
  }
  for (const std::string& name : missing)
    std::cerr << "keys_page: the page has no block " << name << ": add the lines <!-- keys "
              << name << " --> and <!-- end keys " << name << " --> where it belongs\n";
  return missing.empty() ? 0 : 1;
}
