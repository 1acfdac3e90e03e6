// std::bit_cast for a standard library that lacks it (emscripten 3.1.6 ships libc++ 13): the
// browser build includes this before every file, so that the sources stay plain C++20. Where the
// library has it, this adds nothing.
#pragma once

#include <version>

#if !defined(__cpp_lib_bit_cast)
#include <type_traits>

namespace std {

template <class To, class From>
requires(sizeof(To) == sizeof(From) && is_trivially_copyable_v<To> &&
         is_trivially_copyable_v<From>) constexpr To bit_cast(const From& from) noexcept {
    return __builtin_bit_cast(To, from);
}

}  // namespace std
#endif
