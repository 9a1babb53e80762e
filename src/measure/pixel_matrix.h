// A pass's matrix of intensities in whichever sample type its picture needs,
// and a read-only view of it. Both are made from one list of sample types,
// so a new kind of sample is one more entry there; the reports take the view
// and visit it once, and no front end asks which type a matrix holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <variant>

#include "measure/working_array.h"

namespace lumeter {

// The sample types of a matrix, as the greatest intensity of the picture
// and channel chooses (with_held_pixel): 16 bits signed up to 32767 (every
// picture of 8 bits a channel, -3 to 765), else 16 bits unsigned for grey or
// one channel and 32 bits signed for sums of channels. `Of<T>` is made for
// each.
template <template <class> class Of>
using OverPixelTypes = std::variant<Of<std::int16_t>, Of<std::uint16_t>, Of<std::int32_t>>;

template <class T>
using ConstSpan = std::span<const T>;

// A matrix's intensities, height rows of width entries, top row first. Any
// span of a sample type is one.
using PixelView = OverPixelTypes<ConstSpan>;

class PixelMatrix {
 public:
  // The matrix as `count` uninitialised entries of `T`, for a pass to fill:
  // an array of another type is given back first, one of `T` is reused.
  template <class T>
  T* fill(std::size_t count) {
    if (!std::holds_alternative<WorkingArray<T>>(arrays_)) arrays_.emplace<WorkingArray<T>>();
    WorkingArray<T>& array = std::get<WorkingArray<T>>(arrays_);
    array.resize(count);
    return array.data();
  }

  // Calls f with a span over the entries, of whichever type they are.
  template <class F>
  decltype(auto) visit(F&& f) {
    return std::visit([&](auto& array) { return f(std::span(array.data(), array.size())); },
                      arrays_);
  }

  PixelView view() const {
    return std::visit([](const auto& array) { return PixelView(std::span(array)); }, arrays_);
  }

  std::size_t size() const {
    return std::visit([](const auto& array) { return array.size(); }, arrays_);
  }
  std::size_t capacity() const {
    return std::visit([](const auto& array) { return array.capacity(); }, arrays_);
  }

  // Empties the matrix and gives its memory back.
  void release() { arrays_ = Arrays(); }

 private:
  using Arrays = OverPixelTypes<WorkingArray>;
  Arrays arrays_;
};

}  // namespace lumeter
