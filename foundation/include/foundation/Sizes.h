// Byte and sample counts built from numbers that come from outside (a file's width, a
// descriptor's count): every product and sum is checked once, here, and a count that would
// pass what size_t holds stays marked as overflowed through the rest of the sum instead of
// wrapping to something small that a later allocation would take.
#pragma once
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

namespace fdn {

class Size {
public:
    constexpr Size() = default;
    // A negative factor is no size at all: it marks the count as overflowed.
    template <std::integral T>
    constexpr Size(T v) : value_(0), bad_(false) {
        if constexpr (std::is_signed_v<T>) {
            if (v < 0) {
                bad_ = true;
                return;
            }
        }
        if (static_cast<std::make_unsigned_t<T>>(v) > std::numeric_limits<size_t>::max()) {
            bad_ = true;
            return;
        }
        value_ = static_cast<size_t>(v);
    }

    constexpr bool ok() const { return !bad_; }
    // The count, or nothing when it overflowed.
    constexpr std::optional<size_t> get() const { return bad_ ? std::nullopt : std::optional<size_t>(value_); }
    // The count where it is sound and at most `limit`.
    constexpr bool within(uint64_t limit) const { return !bad_ && value_ <= limit; }
    // The count, saturated: SIZE_MAX when it overflowed, so a bound check after it fails.
    constexpr size_t saturated() const { return bad_ ? std::numeric_limits<size_t>::max() : value_; }

    constexpr Size& operator*=(Size o) {
        bad_ = bad_ || o.bad_ || __builtin_mul_overflow(value_, o.value_, &value_);
        return *this;
    }
    constexpr Size& operator+=(Size o) {
        bad_ = bad_ || o.bad_ || __builtin_add_overflow(value_, o.value_, &value_);
        return *this;
    }
    friend constexpr Size operator*(Size a, Size b) { return a *= b; }
    friend constexpr Size operator+(Size a, Size b) { return a += b; }

private:
    size_t value_ = 0;
    bool bad_ = false;
};

// The product of all the factors, checked: sizeOf(width, height, channels, bytesPerSample).
template <typename... T>
constexpr Size sizeOf(T... factors) {
    return (Size(size_t(1)) * ... * Size(factors));
}

}  // namespace fdn
