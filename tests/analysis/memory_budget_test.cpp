/*
 * Checks the byte counts pass_bytes gives for several passes, and which sizes are refused as too
 * large.
 */
#include "analysis/memory_budget.h"

#include <gtest/gtest.h>

namespace lumeter {
namespace {

TEST(MemoryBudget, CountsTheArraysOfThePass) {
  EXPECT_EQ(pass_bytes('p', 't', 3001, 2000), 12ull * 3001 * 2000);
  EXPECT_EQ(pass_bytes('r', 't', 100, 2000), 16ull * 2000);
  EXPECT_EQ(pass_bytes('c', 't', 100, 2000), 16ull * 100 + 18 * 100);
  EXPECT_EQ(pass_bytes('r', 'm', 100, 2000), 16ull * 2000 + 4 * 100);
}

TEST(MemoryBudget, RefusesWhatCannotBeRepresentedOrHeld) {
  // Twelve bytes for each of about 2^62 pixels exceed 64 bits, hence no value.
  EXPECT_FALSE(pass_bytes('p', 't', 2147483647u, 2147483647u).has_value());
  EXPECT_FALSE(pass_fits_in_memory('p', 't', 3'000'000, 2'000'000));
  EXPECT_FALSE(pass_fits_in_memory('c', 't', 2147483647u, 1));
  // A billion rows fit because this kind's arrays grow with the width alone: 34 × 2000 = 68,000
  // bytes.
  EXPECT_TRUE(pass_fits_in_memory('c', 't', 2000, 1'000'000'000));
  EXPECT_TRUE(pass_fits_in_memory('p', 't', 3001, 2000));
}

}  // namespace
}  // namespace lumeter
