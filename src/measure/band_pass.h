// A pass over a 24-bit bitmap a band of whole rows at a time, which never
// holds the picture whole: several threads each read the next band and make
// what their sink makes of it, and hand it on in the bands' order. What is
// made of a band (a report's text) is the sink's.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "bmp/bitmap_file.h"
#include "bmp/pixel_scanner.h"

namespace lumeter {

// What takes the bands of a pass_in_bands.
class BandSink {
 public:
  // One thread's share of a sink: what it makes of the bands that thread
  // reads, one band at a time.
  class Part {
   public:
    virtual ~Part() = default;
    // Band `band` (0: the pass's first) is read: `rows` holds its whole
    // rows, the picture's width each, in the picture's order within the
    // band. Called beside the other parts' take.
    virtual void take(std::span<const std::int16_t> rows, std::uint64_t band) = 0;
    // Hands on what the last take made: called for one part at a time, in
    // the order of the bands.
    virtual void hand_on() = 0;
  };

  virtual ~BandSink() = default;
  // Whether the bands are to come from the picture's bottom up, else from
  // the top down.
  virtual bool bottom_up() const = 0;
  // A part for one of the pass's threads, called by that thread (by several
  // at once).
  virtual std::unique_ptr<Part> part() const = 0;
  // Called before the first band is read, and after the last is handed on.
  virtual void begin() = 0;
  virtual void end() = 0;
};

// Reads the whole picture of a 24-bit bitmap (`layout` as its header gives
// it) a band of rows at a time into `sink`, its saturated pixels added to
// `*saturated` when given. False when the file changed while it was read
// (or a mapped page of it vanished): what the sink was given is then of no
// one version of it, and `*saturated` is as it was.
bool pass_in_bands(BitmapFile& file, const PixelLayout& layout, BandSink& sink,
                   std::uint64_t* saturated);

}  // namespace lumeter
