// The reference point for report speed: a plain C loop that printf-s the
// values of a WIDTH x HEIGHT pixel grid the way the program writes one
// ("%10d\t" a value, a line end a row) into a new FILE, as the program writes
// its reports into a file.
//   printf_loop WIDTH HEIGHT FILE
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: printf_loop WIDTH HEIGHT FILE\n");
    return 2;
  }
  const long width = std::atol(argv[1]);
  const long height = std::atol(argv[2]);
  std::FILE* out = std::fopen(argv[3], "w");
  if (out == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  for (long r = 0; r < height; ++r) {
    for (long c = 0; c < width; ++c)
      std::fprintf(out, "%10d\t", static_cast<int>((r * 7 + c * 13) % 766));
    std::fputc('\n', out);
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
