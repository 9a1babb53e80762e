// Takes arbitrary bytes as the standard input of a whole run, in a scratch
// directory holding a few bitmaps and a text file. Inputs with a '/' are
// skipped, so that every name typed stays inside that directory.
//
// libFuzzer reads its corpus directories and writes new inputs into the first
// of them by the names it was given, which may be relative: a run goes into
// the scratch directory only while it lasts, and comes back to where the
// fuzzer started. What libFuzzer writes during a run (the input that crashed
// or timed out) goes where its artifact flags say, made absolute beforehand.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "measure/memory_budget.h"
#include "tools/bmp_writer.h"

namespace {

// A bitmap as many writers leave it: the size fields 0 and zeros in the rest
// of the header. The pixel bytes vary with row, column and colour, and the
// file ends after `keep` bytes.
std::string bitmap(std::int32_t width, std::int32_t height, std::uint32_t info_size,
                   std::size_t keep) {
  lumeter::tools::BmpFormat format;
  format.width = width;
  format.height = height;
  format.info_header_size = info_size;
  format.sizes_filled_in = false;
  format.filler = '\0';
  format.cut_at = keep;
  lumeter::tools::BmpWriter out(format);
  for (std::uint64_t r = 0; r < format.rows(); ++r) {
    for (int c = 0; c < width; ++c) {
      const auto level = [&](int b) { return static_cast<int>((r * 37 + c * 11 + b * 5) % 256); };
      out.pixel(c, level(0), level(1), level(2));
    }
    out.end_row();
  }
  return out.bytes();
}

void write(const std::string& name, const std::string& bytes) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// The directory the runs happen in, created at the first run and removed at
// exit, and the one the fuzzer started in.
struct Scratch {
  std::string path;
  int fd = -1;
  int home = -1;
};

const Scratch* make_scratch() {
  static Scratch scratch;
  char name[] = "/tmp/lumeter-fuzz-XXXXXX";
  scratch.home = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (scratch.home < 0 || mkdtemp(name) == nullptr) return nullptr;
  scratch.path = name;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch.path, ignored);
  });
  scratch.fd = open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return scratch.fd < 0 ? nullptr : &scratch;
}

// Lays the scratch directory out afresh: whatever a run created goes. Called
// inside it; the entries are named by their full paths all the same, so that
// nothing else is ever emptied.
void reset_directory(const Scratch& scratch) {
  for (const auto& entry : std::filesystem::directory_iterator(scratch.path)) {
    std::error_code ignored;
    std::filesystem::remove_all(entry.path(), ignored);
  }
  write("a", bitmap(2, 2, 40, std::string::npos));
  write("t", bitmap(3, -2, 124, std::string::npos));
  write("w", bitmap(7, 3, 40, std::string::npos));
  write("c", bitmap(5, 4, 40, 80));
  write("e", "an existing text file\n");
}

}  // namespace

// Runs before libFuzzer reads its flags: names the artifacts by absolute
// paths, "./" (libFuzzer's default prefix) being the starting directory.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  static std::vector<std::string> args;
  static std::vector<char*> pointers;
  const std::string home = std::filesystem::current_path().string() + "/";
  const std::string prefix_flag = "-artifact_prefix=";
  const std::string exact_flag = "-exact_artifact_path=";
  bool prefix_given = false;
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    for (const std::string& flag : {prefix_flag, exact_flag}) {
      if (!arg.starts_with(flag)) continue;
      const bool prefix = flag == prefix_flag;
      prefix_given |= prefix;
      // An empty prefix means the working directory; an empty exact path, none.
      const bool empty = arg.size() == flag.size();
      if ((empty && prefix) || (!empty && arg[flag.size()] != '/')) arg.insert(flag.size(), home);
    }
    args.push_back(arg);
  }
  if (!prefix_given) args.push_back(prefix_flag + home);
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumeter;
  static const Scratch* const scratch = [] {
    limit_pass_memory(fuzzing::kPassMemoryLimit);
    return make_scratch();
  }();
  if (scratch == nullptr || size == 0) return 0;
  const std::string answers(reinterpret_cast<const char*>(data), size);
  if (answers.find('/') != std::string::npos) return 0;

  if (fchdir(scratch->fd) != 0) return 0;
  reset_directory(*scratch);
  fuzzing::run_with_answers(answers);
  // libFuzzer goes on by relative names: not being able to return is fatal.
  if (fchdir(scratch->home) != 0) std::abort();
  return 0;
}
