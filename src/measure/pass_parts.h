// A pass over a large bitmap read by several threads at once, each summing
// its own run of rows. Copying a file out of the page cache is most of the
// time of a pass over a file in small pages, and one thread cannot copy and
// sum at once; several threads each copying and summing a part can.
#pragma once

#include <cstdint>
#include <exception>
#include <vector>

#include "bmp/bitmap_file.h"
#include "bmp/bmp_format.h"
#include "bmp/pixel_scanner.h"

namespace lumeter {

// The most threads a pass reads with: four copy a file in small pages out of
// the page cache in well under the time one takes, and more would hold more
// blocks and sums for little gain.
inline constexpr unsigned kMostPassThreads = 4;

// Allows each pass up to `threads` threads (at least 1, at most
// kMostPassThreads); 1 until a front end says otherwise. A batch that runs
// passes side by side allows each fewer.
void allow_pass_threads(unsigned threads);
unsigned pass_threads();

// A part copying its rows out of the file reads them in blocks of this size:
// small enough to stay in the processor's second-level cache from the copy
// to the decoding, and to fault in few fresh pages. A part's rows are
// megabytes long, so a read call a block costs nothing to speak of.
inline constexpr std::size_t kPartBlockBytes = std::size_t{128} << 10;

// A part holds at least this much pixel data: less would cost more in
// starting a thread than its share of the copy saves.
inline constexpr std::uint64_t kLeastPartBytes = std::uint64_t{8} << 20;
// Tests and fuzzers: parts of at least `bytes` (at least 1) from now on, so
// that small pictures are cut into parts too.
void set_least_part_bytes_for_testing(std::uint64_t bytes);

// The most parts a pass over a width × height picture of 24 bits a pixel is
// cut into: no more than its rows.
unsigned most_parts(std::uint32_t width, std::uint32_t height);

// The parts a pass over `file` is cut into: most_parts, for a file read by
// copying, and for one its readers would map when that is all four (the
// file is then read by copying); 1 for a file its readers map with fewer
// threads to spare, and for pipes and devices, read once in order.
unsigned reading_parts(BitmapFile& file, const PixelLayout& layout);

// Of `parts` parts (more than 1) that would read `file`: 1 when its readers
// would map it and fewer than kMostPassThreads can be had, else `parts`,
// the file then read by copying. The one rule of both kinds of pass.
unsigned parts_mapped_or_copied(BitmapFile& file, unsigned parts);

namespace detail {
// One call of run_parts: call(context, i) for each part i. `next` and
// `running` belong to the kept threads' lock.
struct PartBatch {
  void (*call)(void* context, unsigned part);
  void* context;
  unsigned parts;
  unsigned next = 0;     // the first part no thread has taken
  unsigned running = 0;  // parts kept threads are running
};
// Runs every part of `batch`, this thread taking parts as the kept threads
// do, and returns once every part has ended.
void run_batch(PartBatch& batch);
}  // namespace detail

// Calls part(i) for i = 0 to parts − 1 at once: in threads kept from one call
// to the next (starting a thread costs about as much as a tenth of a
// millisecond's work, and a summary makes a dozen calls), as many as are
// free or can be started, and in this thread, which takes parts until none
// is left. The first exception a part throws is thrown again once every part
// has ended; no room for the list of failures throws before any part starts.
template <class Part>
void run_parts(unsigned parts, Part part) {
  std::vector<std::exception_ptr> failed(parts);
  auto run = [&](unsigned i) {
    try {
      part(i);
    } catch (...) {
      failed[i] = std::current_exception();
    }
  };
  detail::PartBatch batch{
      [](void* context, unsigned i) { (*static_cast<decltype(run)*>(context))(i); }, &run, parts};
  detail::run_batch(batch);
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
}

// The first of `count` items that part i of `parts` takes: parts of about as
// many items each, in order.
inline std::uint64_t part_start(std::uint64_t count, unsigned i, unsigned parts) {
  return count * i / parts;
}

// Cuts the stored rows of `layout`, `bits` a pixel (24 unless said), into
// `parts` runs of about as many rows and calls part(i, rows_before,
// sub_layout) for each, as run_parts does. `sub_layout` lays out just the
// rows of the part; its stored row 0 is stored row `rows_before` of the
// picture.
// The same for stored rows of `row_bytes` bytes each.
template <class Part>
void in_parts_of(unsigned parts, const PixelLayout& layout, std::uint64_t row_bytes, Part part) {
  run_parts(parts, [&](unsigned i) {
    const auto first = static_cast<std::uint32_t>(part_start(layout.height, i, parts));
    const auto end = static_cast<std::uint32_t>(part_start(layout.height, i + 1, parts));
    PixelLayout sub = layout;
    sub.data_offset = layout.data_offset + std::uint64_t{first} * row_bytes;
    sub.height = end - first;
    part(i, first, sub);
  });
}

template <class Part>
void in_parts(unsigned parts, const PixelLayout& layout, Part part,
              std::uint32_t bits = bmp::kSupportedBitCount) {
  in_parts_of(parts, layout, bmp::stored_row_bytes(bits, layout.width), part);
}

}  // namespace lumeter
