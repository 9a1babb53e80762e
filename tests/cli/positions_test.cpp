/*
 * Gives lines of text to positions_of, which returns the parsed positions or sets an error that
 * names the bad line. The parsed positions then go to places_of with a list of frames. It returns
 * one place for each frame, in the order of the frames, or nothing and a refusal for each frame
 * left without a line. One parsed result serves both the call that succeeds and the call that is
 * refused.
 */
#include "cli/positions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/bmp_fixture.h"

namespace lumeter::cli {
namespace {

TEST(Positions, LinesGiveEachFrameItsPlaceInMillimetres) {
  testing::TempDir dir;
  for (const char* folder : {"run 1", "frames", "data"}) {
    std::filesystem::create_directory(dir.path() / folder);
  }
  for (const char* name :
       {"run 1/f01.bmp", "frames/f02.bmp", "a,b.bmp", "data/stack.tif", "f01.bmp"}) {
    testing::write_file(dir.file(name), name);
  }
  std::string error;
  const auto positions = positions_of(
      "name,z\n"
      "run 1/f01.bmp,-2.5\n"
      "\n"
      "f02.bmp, 3cm\r\n"
      "a,b.bmp,400um\n"
      "stack.tif[2],0.001m\n",
      error);
  ASSERT_TRUE(positions) << error;
  // Six lines give four positions: the header and the blank line count for nothing, and a,b.bmp
  // keeps the comma in its name.
  ASSERT_EQ(positions->size(), 4u);
  // A page counts from 0 in the frame but from 1 in its name, so page 1 of 2 is data/stack.tif[2];
  // a file of one page keeps its bare path.
  const auto frame = [&](const char* name, std::uint32_t page = 0, std::uint32_t pages = 1) {
    const std::string path = dir.file(name);
    return Frame{pages > 1 ? path + "[" + std::to_string(page + 1) + "]" : path, path, page, pages};
  };
  const std::string places = dir.file("places.csv");
  std::vector<Refusal> refusals;
  const auto found = places_of(*positions, places,
                               {frame("run 1/f01.bmp"), frame("frames/f02.bmp"), frame("a,b.bmp"),
                                frame("data/stack.tif", 1, 2)},
                               refusals);
  ASSERT_TRUE(found) << (refusals.empty() ? "" : refusals[0].reason);
  ASSERT_EQ(found->size(), 4u);
  EXPECT_DOUBLE_EQ((*found)[0], -2.5);
  EXPECT_DOUBLE_EQ((*found)[1], 30.0);
  EXPECT_DOUBLE_EQ((*found)[2], 0.4);
  EXPECT_DOUBLE_EQ((*found)[3], 1.0);
  // A name with a folder is matched as that file only; a page by its [N].
  EXPECT_FALSE(
      places_of(*positions, places, {frame("f01.bmp"), frame("data/stack.tif", 0, 2)}, refusals));
  ASSERT_EQ(refusals.size(), 2u);
  EXPECT_EQ(refusals[0].name, dir.file("f01.bmp"));
  EXPECT_EQ(refusals[1].name, dir.file("data/stack.tif") + "[1]");
  EXPECT_EQ(refusals[1].reason, "no position in " + places);
}

TEST(Positions, ALineThatIsNotNameAndPlaceIsNamed) {
  std::string error;
  EXPECT_FALSE(positions_of("f01.bmp,1\nf02.bmp\n", error));
  EXPECT_EQ(error, "line 2 is not NAME,Z");
  EXPECT_FALSE(positions_of("name,z\nf01.bmp,1 mm\n", error));
  EXPECT_EQ(error, "line 2 is not NAME,Z");
}

}  // namespace
}  // namespace lumeter::cli
