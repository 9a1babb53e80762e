// The positions file of a caustic through the real binary: its lines are
// matched to the frames by file, whichever way the frames and the lines
// name them; a frame given twice, a frame with two lines and a line with two
// frames are refused before anything is measured; the file is read to at
// most 16 MiB, from a pipe or a device too, and short memory while reading
// it ends the run with a message.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/bmp_fixture.h"
#include "support/process.h"

namespace lumeter {
namespace {

using testing::ChildResult;
using testing::TempDir;
using testing::write_file;

constexpr std::size_t kMost = std::size_t{16} << 20;
// Places of the frames, mm, and their beams' 1/e² radii, pixels, on a
// hyperbola of waist 2 px at 0 mm and Rayleigh length 10 mm.
const double kPlaces[] = {-30, -20, -10, 0, 10, 20, 30};

double radius(double z) { return 2 * std::sqrt(1 + z * z / 100); }

// An 8-bit PGM, 48 x 48, of a round Gaussian beam of 1/e² radius `w`.
std::string beam_pgm(double w) {
  std::string out = "P5\n48 48\n255\n";
  for (int r = 0; r < 48; ++r) {
    for (int k = 0; k < 48; ++k) {
      const double dx = k + 0.5 - 24, dy = r + 0.5 - 24;
      out += static_cast<char>(std::lround(200 * std::exp(-2 * (dx * dx + dy * dy) / (w * w))));
    }
  }
  return out;
}

std::string frame(int i) {
  std::string name = "z";
  name += std::to_string(i);
  name += ".pgm";
  return name;
}

class PositionsFiles : public ::testing::Test {
 protected:
  PositionsFiles() {
    std::filesystem::create_directories(dir_.path() / "focus");
    std::filesystem::create_directories(dir_.path() / "other");
    std::string in_focus, here;
    for (int i = 0; i < 7; ++i) {
      write_file(dir_.file("focus/" + frame(i)), beam_pgm(radius(kPlaces[i])));
      in_focus += frame(i) + "," + std::to_string(kPlaces[i]) + "\n";
      here += "focus/" + frame(i) + "," + std::to_string(kPlaces[i]) + "\n";
    }
    write_file(dir_.file("focus/places.csv"), "frame,z\n" + in_focus);
    write_file(dir_.file("places.csv"), here);
  }

  // A caustic of `frames` (each after `prefix`) from the folder `from`.
  ChildResult caustic(const std::string& positions, const std::string& prefix,
                      std::vector<std::string> frames = {}, const std::string& from = "",
                      const std::string& answers = "", bool piped = false) {
    testing::RunLimits limits;
    limits.arguments = {"--caustic", "--positions=" + positions, "--wavelength=1um",
                        "--pixel-size=5um"};
    if (frames.empty()) {
      for (int i = 0; i < 7; ++i) frames.push_back(frame(i));
    }
    for (const std::string& f : frames) limits.arguments.push_back(prefix + f);
    limits.piped_input = piped;
    return testing::run_limited((dir_.path() / from).string(), answers, limits);
  }

  TempDir dir_;
};

// The same frames and places however they are named: the fit of the frames
// given as focus/zN.pgm with the places beside them.
TEST_F(PositionsFiles, LinesNameFramesByFile) {
  const ChildResult plain = caustic("focus/places.csv", "focus/");
  ASSERT_EQ(plain.status, 0) << plain.error;
  EXPECT_EQ(plain.error, "");
  ASSERT_NE(plain.output.find("\t7\t"), std::string::npos) << plain.output;
  const std::string absolute = dir_.path().string() + "/";
  const struct {
    const char* what;
    std::string positions, prefix, from;
  } cases[] = {
      {"./focus/", "focus/places.csv", "./focus/", ""},
      {"absolute frames", "focus/places.csv", absolute + "focus/", ""},
      {"absolute positions", absolute + "focus/places.csv", "focus/", ""},
      {"from another folder", "../focus/places.csv", "../focus/", "other"},
      {"in the frames' folder", "places.csv", "", "focus"},
      {"lines with the folder", "places.csv", "focus/", ""},
      {"lines with the folder, absolute frames", "places.csv", absolute + "focus/", ""},
      {"lines with the folder, from another folder", "../places.csv", "../focus/", "other"},
  };
  for (const auto& c : cases) {
    const ChildResult run = caustic(c.positions, c.prefix, {}, c.from);
    EXPECT_EQ(run.status, 0) << c.what << "\n" << run.error;
    EXPECT_EQ(run.error, "") << c.what;
    EXPECT_EQ(run.output, plain.output) << c.what;
  }
}

// One line naming what is wrong, nothing fitted.
TEST_F(PositionsFiles, FramesAndLinesThatDoNotPairOffAreRefused) {
  std::filesystem::create_directories(dir_.path() / "a");
  std::filesystem::create_directories(dir_.path() / "b");
  write_file(dir_.file("a/z0.pgm"), beam_pgm(4));
  write_file(dir_.file("b/z0.pgm"), beam_pgm(5));
  write_file(dir_.file("two.csv"), "z0.pgm,0\n");
  std::string listed = "frame,z\n";
  for (int i = 0; i < 7; ++i) listed += frame(i) + "," + std::to_string(kPlaces[i]) + "\n";
  write_file(dir_.file("focus/twice.csv"), listed + "./z3.pgm,-40\n");
  write_file(dir_.file("focus/same.csv"), listed + "gone.pgm,1\nlost.pgm,2\ngone.pgm,3\n");
  std::filesystem::create_hard_link(dir_.file("focus/z2.pgm"), dir_.file("linked.pgm"));
  const struct {
    const char* what;
    std::string positions, prefix;
    std::vector<std::string> frames;
    std::string error;
  } cases[] = {
      {"a frame with two lines",
       "focus/twice.csv",
       "focus/",
       {},
       "lumeter: focus/twice.csv: lines 5 and 9 both give the place of focus/z3.pgm\n"},
      {"a name listed twice",
       "focus/same.csv",
       "focus/",
       {},
       "lumeter: focus/same.csv: lines 9 and 11 both give the place of gone.pgm\n"},
      {"a line with two frames",
       "two.csv",
       "",
       {"a/z0.pgm", "b/z0.pgm"},
       "lumeter: two.csv: line 1 (z0.pgm) names two frames, a/z0.pgm and b/z0.pgm\n"},
      {"a frame given twice",
       "focus/places.csv",
       "",
       {"focus/z0.pgm", "focus/z1.pgm", "./focus/z0.pgm"},
       "lumeter: ./focus/z0.pgm: the same frame as focus/z0.pgm\n"},
      {"a frame given twice by another name",
       "focus/places.csv",
       "",
       {"focus/z1.pgm", "focus/z2.pgm", "linked.pgm"},
       "lumeter: linked.pgm: the same frame as focus/z2.pgm\n"},
  };
  for (const auto& c : cases) {
    const ChildResult run = caustic(c.positions, c.prefix, c.frames);
    EXPECT_EQ(run.status, 1) << c.what;
    EXPECT_EQ(run.output, "") << c.what;
    EXPECT_EQ(run.error, c.error) << c.what;
  }
}

// At most 16 MiB, of a regular file, a device or a pipe; exactly 16 MiB is
// read.
TEST_F(PositionsFiles, AtMost16MiBAreRead) {
  std::string places = "frame,z\n";
  for (int i = 0; i < 7; ++i) places += frame(i) + "," + std::to_string(kPlaces[i]) + "\n";
  const std::string full = std::string(kMost - places.size(), '\n') + places;
  ASSERT_EQ(full.size(), kMost);
  write_file(dir_.file("focus/full.csv"), full);
  write_file(dir_.file("focus/over.csv"), full + "\n");
  const ChildResult plain = caustic("focus/places.csv", "focus/");
  const ChildResult fits = caustic("focus/full.csv", "focus/");
  EXPECT_EQ(fits.status, 0) << fits.error;
  EXPECT_EQ(fits.output, plain.output);

  const std::string too_large = ": positions file too large (over 16 MiB)\n";
  const ChildResult over = caustic("focus/over.csv", "focus/");
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.output, "");
  EXPECT_EQ(over.error, "lumeter: focus/over.csv" + too_large);
  const ChildResult zeros = caustic("/dev/zero", "focus/");
  EXPECT_EQ(zeros.status, 1);
  EXPECT_EQ(zeros.error, "lumeter: /dev/zero" + too_large);
  // A pipe: the places at its end, after 16 MiB.
  const ChildResult piped = caustic("/dev/stdin", "focus/", {}, "", full + "\n", true);
  EXPECT_EQ(piped.status, 1);
  EXPECT_EQ(piped.error, "lumeter: /dev/stdin" + too_large);
  const ChildResult piped_full = caustic("/dev/stdin", "focus/", {}, "", full, true);
  EXPECT_EQ(piped_full.status, 0) << piped_full.error;
  EXPECT_EQ(piped_full.output, plain.output);
}

// Under address-space limits from where the program hardly starts to where
// 16 MiB of short lines are read whole: every run ends with a message, never
// by abort or signal.
TEST_F(PositionsFiles, ShortMemoryWhileReadingEndsTheRunWithAMessage) {
#if defined(LUMETER_SANITIZED)
  GTEST_SKIP() << "the sanitizers cannot run under an address-space limit";
#elif defined(LUMETER_EMULATED)
  GTEST_SKIP() << "under the emulator an address-space limit falls on the emulator's own "
                  "memory, not on the program's";
#else
  // Lines of one name: each is held (about 50 bytes for 4), and the file
  // is then refused at its second line.
  std::string lines;
  for (std::size_t i = 0; lines.size() + 4 <= kMost; ++i) lines += "a,1\n";
  write_file(dir_.file("focus/lines.csv"), lines);
  bool refused = false, read = false;
  for (rlim_t limit = rlim_t{32} << 20; limit <= rlim_t{640} << 20; limit += rlim_t{48} << 20) {
    for (const bool piped : {false, true}) {
      testing::RunLimits limits;
      limits.address_space = limit;
      limits.piped_input = piped;
      const std::string name = piped ? "/dev/stdin" : "focus/lines.csv";
      limits.arguments = {"--caustic", "--positions=" + name, "--wavelength=1um",
                          "--pixel-size=5um", "focus/z0.pgm"};
      const ChildResult run =
          testing::run_limited(dir_.path().string(), piped ? lines : "", limits);
      const std::string context = std::to_string(limit) + (piped ? " bytes, piped" : " bytes");
      ASSERT_EQ(run.signal, 0) << context << "\n" << run.error;
      EXPECT_EQ(run.status, 1) << context;
      const bool short_memory =
          run.error == "lumeter: " + name + ": not enough memory for the positions\n";
      const bool twice =
          run.error == "lumeter: " + name + ": lines 1 and 2 both give the place of a\n";
      EXPECT_TRUE(short_memory || twice) << context << "\n" << run.error;
      refused = refused || short_memory;
      read = read || twice;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_TRUE(read);
#endif
}

}  // namespace
}  // namespace lumeter
