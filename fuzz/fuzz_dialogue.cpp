// Takes arbitrary bytes as the standard input of a whole run, in a scratch
// directory holding a few bitmaps and a text file. Inputs with a '/' are
// skipped, so that every name typed stays inside that directory.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "analysis/memory_budget.h"
#include "fuzz_support.h"

namespace {

void put_le(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::string bitmap(std::int32_t width, std::int32_t height, std::uint32_t info_size,
                   std::size_t keep) {
  const int rows = height < 0 ? -height : height;
  const std::uint32_t start = 14 + info_size;
  std::string out = "BM";
  put_le(out, 0, 8);
  put_le(out, start, 4);
  put_le(out, info_size, 4);
  put_le(out, static_cast<std::uint32_t>(width), 4);
  put_le(out, static_cast<std::uint32_t>(height), 4);
  put_le(out, 1, 2);
  put_le(out, 24, 2);
  out.resize(start, '\0');
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < width; ++c) {
      for (int b = 0; b < 3; ++b) out.push_back(static_cast<char>((r * 37 + c * 11 + b * 5) % 256));
    }
    out.append(width % 4, '\0');
  }
  return out.substr(0, keep);
}

void write(const std::string& name, const std::string& bytes) {
  std::FILE* file = std::fopen(name.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
}

// Lays the scratch directory out afresh: whatever a run created goes.
void reset_directory() {
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumeter;
  static const bool ready = [] {
    limit_pass_memory(std::uint64_t{64} << 10);
    static char scratch[] = "/tmp/lumeter-fuzz-XXXXXX";
    if (mkdtemp(scratch) == nullptr || chdir(scratch) != 0) return false;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratch, ignored);
    });
    return true;
  }();
  if (!ready || size == 0) return 0;
  const std::string answers(reinterpret_cast<const char*>(data), size);
  if (answers.find('/') != std::string::npos) return 0;

  reset_directory();
  fuzzing::run_with_answers(answers);
  return 0;
}
