// The ground every part of the C++ layer stands on: the standard headers,
// the C interface, clang's lifetime attributes and the handles' names.
// A part of the C++ layer: include <orderly.hpp>, not this file.
#ifndef ORDERLY_BASE_HPP
#define ORDERLY_BASE_HPP

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iosfwd>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>
#if __has_include(<version>)
#  include <version>
#endif
#if defined(__cpp_lib_ranges)
#  include <ranges>
#endif

#include "../orderly.h"

// clang's lifetime analysis: a handle that borrows (ref, slot) is a pointer,
// a value an owner, and a lookup on a value borrows from it, so that clang
// warns on a ref into a by-value parameter or a local returned from a
// function.  Other compilers see nothing.
#if defined(__clang__) && defined(__has_cpp_attribute)
#  if __has_cpp_attribute(gsl::Pointer) && __has_cpp_attribute(clang::lifetimebound)
#    define ORDERLY_DETAIL_POINTER [[gsl::Pointer]]
#    define ORDERLY_DETAIL_OWNER [[gsl::Owner]]
#    define ORDERLY_DETAIL_LIFETIMEBOUND [[clang::lifetimebound]]
#  endif
#endif
#ifndef ORDERLY_DETAIL_POINTER
#  define ORDERLY_DETAIL_POINTER
#  define ORDERLY_DETAIL_OWNER
#  define ORDERLY_DETAIL_LIFETIMEBOUND
#endif

namespace orderly {

class ref;
class slot;
class value;
class conversion_error;
class writer;

}  // namespace orderly

#endif  // ORDERLY_BASE_HPP
