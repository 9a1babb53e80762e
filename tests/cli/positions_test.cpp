/*
 * Checks that positions_of turns NAME,Z lines into a table, that position_of finds a bitmap's
 * place in it by name, and that a malformed line gives no table but an error with its number.
 */
#include "cli/positions.h"

#include <gtest/gtest.h>

#include <string>

namespace lumeter::cli {
namespace {

TEST(Positions, LinesGiveEachFrameItsPlaceInMillimetres) {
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
  ASSERT_EQ(positions->size(), 4u);
  EXPECT_DOUBLE_EQ(position_of(*positions, "run 1/f01.bmp").value(), -2.5);
  // Listed without a folder, f02.bmp is also found under frames/; 3cm becomes 30 mm.
  EXPECT_DOUBLE_EQ(position_of(*positions, "frames/f02.bmp").value(), 30.0);
  // The last comma divides name from place, so a name may hold commas.
  EXPECT_DOUBLE_EQ(position_of(*positions, "a,b.bmp").value(), 0.4);
  EXPECT_DOUBLE_EQ(position_of(*positions, "data/stack.tif[2]").value(), 1.0);
  // A name with a folder is matched as given only.
  EXPECT_FALSE(position_of(*positions, "f01.bmp"));
  EXPECT_FALSE(position_of(*positions, "stack.tif[1]"));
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
