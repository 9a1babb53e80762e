#include "measure/band_pass.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bmp/intensity_matrix.h"
#include "measure/pass_parts.h"
#include "support/bmp_fixture.h"

namespace lumeter {
namespace {

// A sink that puts the bands it is handed back together into the picture's
// rows, top row first, and keeps the order of what it was called for.
class Reassembly : public BandSink {
 public:
  explicit Reassembly(bool bottom_up, std::uint64_t failing_band = UINT64_MAX)
      : bottom_up_(bottom_up), failing_band_(failing_band) {}

  bool bottom_up() const override { return bottom_up_; }
  std::unique_ptr<Part> part() const override { return std::make_unique<Band>(*this); }
  void begin() override { calls.push_back("begin"); }
  void end() override { calls.push_back("end"); }

  // The bands' rows in the order handed on, each band's in the picture's
  // order, the bands' numbers, and the calls. Hands on come one at a time:
  // the books need no lock.
  mutable std::vector<std::vector<std::int16_t>> bands;
  mutable std::vector<std::uint64_t> band_numbers;
  mutable std::vector<std::string> calls;

 private:
  class Band : public Part {
   public:
    explicit Band(const Reassembly& sink) : sink_(sink) {}
    void take(std::span<const std::int16_t> rows, std::uint64_t band) override {
      if (band == sink_.failing_band_) throw std::runtime_error("band failed");
      rows_.assign(rows.begin(), rows.end());
      band_ = band;
    }
    void hand_on() override {
      sink_.bands.push_back(rows_);
      sink_.band_numbers.push_back(band_);
      sink_.calls.push_back("band");
    }

   private:
    const Reassembly& sink_;
    std::vector<std::int16_t> rows_;
    std::uint64_t band_ = 0;
  };

  bool bottom_up_;
  std::uint64_t failing_band_;
};

TEST(BandPass, HandsOnEveryRowOnceInTheBandsOrder) {
  struct Picture {
    const char* name;
    std::int32_t width, height;  // a negative height: stored top-down
    std::size_t cut;             // bytes taken off the end of the file
  };
  const Picture pictures[] = {
      {"one pixel", 1, 1, 0},
      {"one band", 7, -5, 0},
      {"bands", 1100, 1000, 0},
      {"bands top-down", 1100, -1000, 0},
      {"bands, cut", 1100, 1000, 1100 * 3 * 300 + 7},
  };
  std::mt19937 random(5);
  for (const Picture& p : pictures) {
    const std::uint32_t width = static_cast<std::uint32_t>(p.width);
    const std::uint32_t height = static_cast<std::uint32_t>(std::abs(p.height));
    // About one pixel in a hundred saturated.
    std::vector<int> values(std::size_t{width} * height);
    for (int& v : values) v = random() % 100 == 0 ? 765 : static_cast<int>(random() % 765);
    std::string bytes = testing::bmp_from_intensities(p.width, p.height, values);
    bytes.resize(bytes.size() - p.cut);
    PixelLayout layout;
    layout.data_offset = 54;
    layout.width = width;
    layout.height = height;
    layout.top_down = p.height < 0;
    BitmapFile whole_file = BitmapFile::from_bytes(bytes);
    std::vector<std::int16_t> matrix(std::size_t{width} * height);
    std::uint64_t saturated = 0;
    read_intensities(whole_file, layout, matrix.data(), &saturated);
    for (const bool bottom_up : {false, true}) {
      for (const unsigned threads : {1u, 4u}) {
        allow_pass_threads(threads);
        const std::string what = std::string(p.name) + (bottom_up ? ", bottom up, " : ", ") +
                                 std::to_string(threads) + " threads";
        Reassembly sink(bottom_up);
        BitmapFile file = BitmapFile::from_bytes(bytes);
        std::uint64_t counted = 10;
        EXPECT_TRUE(pass_in_bands(file, layout, sink, &counted)) << what;
        EXPECT_EQ(counted, 10 + saturated) << what;
        // The bands in turn, between begin and end, and together the
        // picture's rows from the top (or bottom) on.
        ASSERT_FALSE(sink.calls.empty()) << what;
        EXPECT_EQ(sink.calls.front(), "begin") << what;
        EXPECT_EQ(sink.calls.back(), "end") << what;
        EXPECT_EQ(sink.calls.size(), sink.bands.size() + 2) << what;
        std::vector<std::int16_t> rows;
        for (std::size_t k = 0; k < sink.bands.size(); ++k) {
          EXPECT_EQ(sink.band_numbers[k], k) << what;
          const std::vector<std::int16_t>& band = sink.bands[k];
          rows.insert(bottom_up ? rows.begin() : rows.end(), band.begin(), band.end());
        }
        EXPECT_EQ(rows, matrix) << what;
      }
      allow_pass_threads(1);
    }
  }
}

TEST(BandPass, AFailingBandStopsThePassAndIsThrownAgain) {
  const std::uint32_t width = 1100, height = 1000;
  const std::string bytes =
      testing::bmp_from_intensities(width, height, std::vector<int>(width * height, 100));
  PixelLayout layout;
  layout.width = width;
  layout.height = height;
  for (const unsigned threads : {1u, 4u}) {
    allow_pass_threads(threads);
    Reassembly sink(false, 3);
    BitmapFile file = BitmapFile::from_bytes(bytes);
    EXPECT_THROW(pass_in_bands(file, layout, sink, nullptr), std::runtime_error);
    // No band after the failing one is handed on, nor the end.
    EXPECT_LE(sink.bands.size(), 3u) << threads << " threads";
    EXPECT_NE(sink.calls.back(), "end") << threads << " threads";
  }
  allow_pass_threads(1);
}

}  // namespace
}  // namespace lumeter
