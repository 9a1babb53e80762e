/*
 * Checks how text with a unit becomes metres, through tables of inputs and the values they must
 * give. Lengths must be above zero, places on an axis may be zero or negative, and a pixel size is
 * one length or two joined by a comma. Refused text comes back as an empty optional, so the tests
 * look at presence before value.
 */
#include "measure/units.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace lumeter {
namespace {

TEST(Units, LengthsTakeEveryUnitAndRefuseTheRest) {
  const struct {
    std::string text;
    // Empty where the text must be refused, as for a bare number, a space before the unit, zero or
    // infinity.
    std::optional<double> metres;
  } cases[] = {{"632.8nm", 632.8e-9},    {"5.2um", 5.2e-6},       {"5.2\xC2\xB5m", 5.2e-6},
               {"5.2\xCE\xBCm", 5.2e-6}, {"2mm", 2e-3},           {"1.5cm", 1.5e-2},
               {"0.25m", 0.25},          {"1e3nm", 1e-6},         {"5.2", std::nullopt},
               {"5.2 um", std::nullopt}, {"5.2km", std::nullopt}, {"um", std::nullopt},
               {"0um", std::nullopt},    {"-1um", std::nullopt},  {"nanum", std::nullopt},
               {"infm", std::nullopt},   {"", std::nullopt}};
  for (const auto& c : cases) {
    const std::optional<double> got = length_in_metres(c.text);
    ASSERT_EQ(got.has_value(), c.metres.has_value()) << c.text;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.metres) << c.text;
    }
  }
  // The second argument is the unit for a bare number: 5.2 times 1e-3 gives 5.2e-3, where the
  // table's call without it refuses "5.2".
  EXPECT_DOUBLE_EQ(length_in_metres("5.2", 1e-3).value(), 5.2e-3);
}

TEST(Units, PlacesMayBeZeroOrBelowAndDefaultToTheirUnit) {
  EXPECT_DOUBLE_EQ(place_in_metres("-12.5", 1e-3).value(), -12.5e-3);
  EXPECT_DOUBLE_EQ(place_in_metres("+3cm", 1e-3).value(), 3e-2);
  EXPECT_DOUBLE_EQ(place_in_metres("0", 1e-3).value(), 0.0);
  EXPECT_FALSE(place_in_metres("1 mm", 1e-3));
  EXPECT_FALSE(place_in_metres("--1mm", 1e-3));
}

TEST(Units, PixelSizesAreOneLengthOrTwo) {
  const std::optional<PixelSize> square = pixel_size_of("5.2um");
  ASSERT_TRUE(square);
  EXPECT_TRUE(square->square());
  EXPECT_DOUBLE_EQ(square->height, 5.2e-6);
  const std::optional<PixelSize> oblong = pixel_size_of("5um,0.01mm");
  ASSERT_TRUE(oblong);
  EXPECT_DOUBLE_EQ(oblong->width, 5e-6);
  EXPECT_DOUBLE_EQ(oblong->height, 1e-5);
  for (const char* bad : {"5um,", ",5um", "5um,6um,7um", "5", "5um;6um"}) {
    EXPECT_FALSE(pixel_size_of(bad)) << bad;
  }
}

}  // namespace
}  // namespace lumeter
