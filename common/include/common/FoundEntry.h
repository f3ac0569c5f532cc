// One hit of a swatch-list name search: the hit's row and the fraction of the list above
// it, which the list's scroller is set to when the hit is shown.
#pragma once

#include <cstdint>

namespace common {

template <typename Position>
class BasicFoundEntry {
 public:
  // Plain allocation gives row 0 at the top of the list.
  BasicFoundEntry() = default;

  // A hit at row of a list of count rows; the fraction is worked out in single precision,
  // as the scroller has always been set from it.
  static BasicFoundEntry atRow(Position row, int64_t count) {
    BasicFoundEntry e;
    e.setPosition(row);
    e.setScrollValue(count > 0 ? static_cast<double>(static_cast<float>(row) / static_cast<float>(count)) : 0.0);
    return e;
  }

  Position position() const { return position_; }
  void setPosition(Position position) { position_ = position; }
  double scrollValue() const { return scrollValue_; }
  void setScrollValue(double value) { scrollValue_ = value; }

  friend bool operator==(const BasicFoundEntry&, const BasicFoundEntry&) = default;

 private:
  Position position_ = 0;
  double scrollValue_ = 0.0;
};

// The colour-reduction filter's hit (a row of its 5,000-row swatch table).
using FoundEntry = BasicFoundEntry<int32_t>;
// The colour picker keeps the same record with a 64-bit row.
using FoundEntry64 = BasicFoundEntry<int64_t>;

}  // namespace common
