// Byte-exact field types for records whose bytes are a file format.
//
// Every type here has alignment 1 and exactly sizeof(T) bytes, so a struct built from them has
// no padding and its member offsets are the layout's offsets. Values are stored in an explicit
// byte order and converted on every access; no #pragma pack is needed.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace common {

namespace detail {
template <class T>
concept Scalar = std::is_arithmetic_v<T> || std::is_enum_v<T>;

template <std::size_t N>
using UInt = std::conditional_t<N == 1, std::uint8_t,
             std::conditional_t<N == 2, std::uint16_t,
             std::conditional_t<N == 4, std::uint32_t, std::uint64_t>>>;

template <class U>
constexpr U byteswap(U v) {
    if constexpr (sizeof(U) == 1) return v;
    else if constexpr (sizeof(U) == 2) return static_cast<U>(__builtin_bswap16(v));
    else if constexpr (sizeof(U) == 4) return static_cast<U>(__builtin_bswap32(v));
    else return static_cast<U>(__builtin_bswap64(v));
}

template <class T, bool Little>
struct Ordered {
    static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
    using U = UInt<sizeof(T)>;
    unsigned char bytes[sizeof(T)];

    Ordered() = default;
    Ordered(T v) { set(v); }  // NOLINT: implicit, so fields read like plain numbers
    Ordered& operator=(T v) { set(v); return *this; }
    operator T() const { return get(); }  // NOLINT

    T get() const {
        U u;
        std::memcpy(&u, bytes, sizeof u);
        if constexpr ((std::endian::native == std::endian::little) != Little) u = byteswap(u);
        T v;
        std::memcpy(&v, &u, sizeof v);
        return v;
    }
    void set(T v) {
        U u;
        std::memcpy(&u, &v, sizeof u);
        if constexpr ((std::endian::native == std::endian::little) != Little) u = byteswap(u);
        std::memcpy(bytes, &u, sizeof u);
    }
    Ordered& operator+=(T v) { set(static_cast<T>(get() + v)); return *this; }
    Ordered& operator-=(T v) { set(static_cast<T>(get() - v)); return *this; }
};
}  // namespace detail

// Little-endian field (the host's byte order for the plug-ins' own files).
template <detail::Scalar T>
using le = detail::Ordered<T, true>;
// Big-endian field (outside formats).
template <detail::Scalar T>
using be = detail::Ordered<T, false>;

// A pointer kept in a record that is never written to a file (memory-only headers).
// Stored as its bytes, so the record keeps alignment 1.
template <class T>
struct PtrSlot {
    unsigned char bytes[sizeof(void*)];
    T* get() const { T* p; std::memcpy(&p, bytes, sizeof p); return p; }
    void set(T* p) { std::memcpy(bytes, &p, sizeof p); }
    PtrSlot& operator=(T* p) { set(p); return *this; }
    operator T*() const { return get(); }  // NOLINT
};

// A Pascal string slot of Size bytes: a length byte and at most Size - 1 characters.
// The length byte is never trusted beyond the slot.
template <std::size_t Size>
struct PascalSlot {
    static_assert(Size >= 2 && Size <= 256);
    unsigned char bytes[Size];

    static constexpr std::size_t capacity = Size - 1;
    std::size_t length() const { return std::min<std::size_t>(bytes[0], capacity); }
    // The characters as stored (MacRoman for the plug-ins' records).
    std::string_view raw() const { return {reinterpret_cast<const char*>(bytes + 1), length()}; }
    // Stores at most `capacity` characters; the byte after the text is set to 0 when it fits,
    // as the writers of these records do.
    void setRaw(std::string_view s) {
        const std::size_t n = std::min(s.size(), capacity);
        bytes[0] = static_cast<unsigned char>(n);
        s.copy(reinterpret_cast<char*>(bytes + 1), n);  // not memcpy: GCC 12 misreads a temporary string's bounds there
        if (n + 1 < Size) bytes[n + 1] = 0;
    }
    void clear() { std::memset(bytes, 0, Size); }
};

using Str255 = PascalSlot<256>;

static_assert(sizeof(le<double>) == 8 && alignof(le<double>) == 1);
static_assert(sizeof(be<std::uint16_t>) == 2 && alignof(be<std::uint16_t>) == 1);
static_assert(sizeof(PtrSlot<int>) == sizeof(void*) && alignof(PtrSlot<int>) == 1);
static_assert(sizeof(Str255) == 256 && alignof(Str255) == 1);

}  // namespace common
