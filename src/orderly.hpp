// orderly.hpp: a header-only C++17 wrapper over the C interface of orderly.h.
//
// orderly::value owns one reference: a copy retains, a move hands the
// reference over, the destructor releases.  orderly::ref borrows one, like the
// pointers the C lookups return: valid while the container that holds the
// value keeps it.  A ref cannot be made from a temporary value (that would
// dangle at once): those constructors are deleted, and a lookup on a
// temporary value gives an owning value instead.  Every function is inline
// over the C calls and none throws, also without -fno-exceptions: a failure
// gives an empty handle (which tests false), false, std::nullopt, 0, 0.0 or
// an empty string.  Memory comes from the library's hooks only, apart from
// the standard containers the caller asks for (get<std::string>(), dump()).
// The thread rule is the C one: a value tree is used by one thread at a time.
//
// The layer lives in src/orderly/, in parts that build on one another in
// the order below; this header is the one that user code includes.
#ifndef ORDERLY_HPP
#define ORDERLY_HPP

#include "orderly/base.hpp"
#include "orderly/flags.hpp"
#include "orderly/conversions.hpp"
#include "orderly/handles.hpp"
#include "orderly/iterators.hpp"
#include "orderly/conversions-inl.hpp"
#include "orderly/writer.hpp"
#include "orderly/parse_as.hpp"
#include "orderly/readers.hpp"
#include "orderly/path.hpp"
#include "orderly/struct_macros.hpp"

#endif  // ORDERLY_HPP
