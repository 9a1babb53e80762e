// The reference point for report speed: a plain C loop that printf-s COUNT
// values the way a pixel grid writes them ("%10d\t", a line end a row).
//   printf_loop WIDTH HEIGHT > FILE
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const long width = std::atol(argv[1]);
  const long height = std::atol(argv[2]);
  for (long r = 0; r < height; ++r) {
    for (long c = 0; c < width; ++c)
      std::printf("%10d\t", static_cast<int>((r * 7 + c * 13) % 766));
    std::printf("\n");
  }
  return 0;
}
