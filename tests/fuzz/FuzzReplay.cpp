// Runs the fuzz target over the inputs given (files, or folders of them), as the fuzzer
// would, for builds without libFuzzer: the committed corpus as a regression test.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// LLVMFuzzerInitialize receives argc and argv by address, so it may change them.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

// Expands one path into the files to replay: a plain file is taken as it is, and a folder is
// walked recursively in sorted name order so the run order stays the same. Entries whose names
// start with '.' are skipped, which also covers "." and "..". A path that does not exist ends the
// program with status 2. A folder that cannot be opened adds nothing.
void collect(const std::string& path, std::vector<std::string>& files) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    std::fprintf(stderr, "replay: no input %s\n", path.c_str());
    std::exit(2);
  }
  if (!S_ISDIR(st.st_mode)) {
    files.push_back(path);
    return;
  }
  DIR* dir = opendir(path.c_str());
  std::vector<std::string> names;
  while (dirent* e = dir ? readdir(dir) : nullptr)
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  if (dir) closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) collect(path + "/" + n, files);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> inputs;
  // Arguments starting with '-' are left to the target as options. The inputs are read before
  // LLVMFuzzerInitialize, which may rewrite argc and argv.
  for (int i = 1; i < argc; ++i)
    if (argv[i][0] != '-') inputs.push_back(argv[i]);
  LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> files;
  for (const std::string& in : inputs) collect(in, files);
  int used = 0;
  for (const std::string& f : files) {
    std::ifstream in(f.c_str(), std::ios::binary);
    std::ostringstream data;
    data << in.rdbuf();
    const std::string bytes = data.str();
    // Flushing stdout first puts the target's earlier buffered output ahead of this input's name.
    std::fflush(stdout);
    std::fprintf(stderr, "replay: %s\n", f.c_str());
    // A nonzero return is reported and counted as not run. It does not stop the loop.
    if (LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) == 0)
      ++used;
    else
      std::fprintf(stderr, "replay: %s is left out (a known fault, or a path the run refuses)\n",
                   f.c_str());
  }
  std::fprintf(stderr, "replay: %d of %zu inputs run\n", used, files.size());
  // Exits 0 only when at least one file was found and each returned 0, so an empty input list also
  // fails.
  return !files.empty() && used == static_cast<int>(files.size()) ? 0 : 1;
}
