// ORDERLY_STRUCT, ORDERLY_STRUCT_INTRUSIVE and ORDERLY_ENUM: the functions
// that let a plain struct or an enum convert, be written and be read.
// A part of the C++ layer: include <orderly.hpp>, not this file.
#ifndef ORDERLY_STRUCT_MACROS_HPP
#define ORDERLY_STRUCT_MACROS_HPP

#include "path.hpp"

// ---- plain structs ------------------------------------------------------------------

// ORDERLY_STRUCT(type, field, ...) at namespace scope, in the namespace of
// `type`, declares its to_json, write_json and from_json: an object with one
// member per field, named as the field and in this order (up to 32 fields);
// write_json streams it through a writer (orderly::dump(x) takes that road),
// and the orderly_event_* functions let orderly::parse_as fill it from the
// event reader.  Reading
// needs every member except those of std::optional fields, ignores members
// it does not know, and says which member failed.  Inside a class body (or
// in another namespace) the functions would not be found: that fails to
// compile with a message saying so.  ORDERLY_STRUCT_INTRUSIVE(type, field,
// ...) inside the body of `type` itself declares the same functions as
// friends, so that private fields convert too.
#define ORDERLY_STRUCT(type, ...)                                                                  \
  ORDERLY_DETAIL_STRUCT([[maybe_unused]] inline, type, __VA_ARGS__)                                \
  static_assert(::orderly::detail::has_to_json<type>::value,                                       \
                "orderly: ORDERLY_STRUCT belongs at namespace scope, in the namespace of the "     \
                "type; inside the class body use ORDERLY_STRUCT_INTRUSIVE");
#define ORDERLY_STRUCT_INTRUSIVE(type, ...) ORDERLY_DETAIL_STRUCT(friend, type, __VA_ARGS__)

#define ORDERLY_DETAIL_STRUCT(decl, type, ...)                                                     \
  decl ::orderly::value to_json(const type &orderly_self)                                          \
  {                                                                                                \
    ::orderly::value orderly_out = ::orderly::object();                                            \
    if (!(orderly_out ORDERLY_DETAIL_FOR_EACH(ORDERLY_DETAIL_WRITE, __VA_ARGS__)))                 \
      return ::orderly::value();                                                                   \
    return orderly_out;                                                                            \
  }                                                                                                \
  decl bool write_json(::orderly::writer &orderly_out, const type &orderly_self)                   \
  {                                                                                                \
    return orderly_out.start_object()                                                              \
               ORDERLY_DETAIL_FOR_EACH(ORDERLY_DETAIL_STREAM, __VA_ARGS__) &&                      \
           orderly_out.end_object();                                                               \
  }                                                                                                \
  decl bool from_json(const ::orderly::ref &orderly_in, type &orderly_self,                        \
                      ::orderly::conversion_error *orderly_error)                                  \
  {                                                                                                \
    if (!orderly_in.is_object())                                                                   \
      return ::orderly::detail::fail(orderly_error, orderly_in, "an object");                      \
    json_object_entry *orderly_at = json_object_first_entry(orderly_in.get());                     \
    return true ORDERLY_DETAIL_FOR_EACH(ORDERLY_DETAIL_READ, __VA_ARGS__);                         \
  }                                                                                                \
  decl bool from_json(const ::orderly::ref &orderly_in, type &orderly_self)                        \
  {                                                                                                \
    return from_json(orderly_in, orderly_self, nullptr);                                           \
  }                                                                                                \
  decl constexpr bool orderly_event_readable(const type *)                                         \
  {                                                                                                \
    using orderly_type = type;                                                                     \
    return true ORDERLY_DETAIL_FOR_EACH(ORDERLY_DETAIL_EVENT_READABLE, __VA_ARGS__);               \
  }                                                                                                \
  decl bool orderly_event_field(type &orderly_self, ::std::string_view orderly_key,                \
                                ::orderly::detail::event_target &orderly_target,                   \
                                unsigned &orderly_index)                                           \
  {                                                                                                \
    orderly_index = 0;                                                                             \
    return false ORDERLY_DETAIL_FOR_EACH(ORDERLY_DETAIL_EVENT_FIELD, __VA_ARGS__);                 \
  }                                                                                                \
  decl bool orderly_event_complete(type &orderly_self, ::uint32_t orderly_seen)                    \
  {                                                                                                \
    unsigned orderly_index = 0;                                                                    \
    return true ORDERLY_DETAIL_FOR_EACH(ORDERLY_DETAIL_EVENT_DONE, __VA_ARGS__);                   \
  }

// ORDERLY_ENUM(type, {type::a, "a"}, {type::b, "b"}, ...) at namespace scope,
// in the namespace of the enumeration, declares its conversions: each
// enumerator as its name, a string.  Reading a string that names none, or
// anything else, fails with the path and the text it found.  The first pair
// of an enumerator or a name is the one used.
#define ORDERLY_ENUM(type, ...)                                                                    \
  [[maybe_unused]] inline const ::orderly::detail::enum_name<type> *orderly_enum_names(            \
      const type *, ::std::size_t &orderly_count)                                                  \
  {                                                                                                \
    static const ::orderly::detail::enum_name<type> orderly_names[] = {__VA_ARGS__};               \
    orderly_count = sizeof orderly_names / sizeof orderly_names[0];                                \
    return orderly_names;                                                                          \
  }                                                                                                \
  [[maybe_unused]] inline ::orderly::value to_json(const type &orderly_self)                       \
  {                                                                                                \
    return ::orderly::detail::enum_to_json(orderly_self, orderly_enum_names);                      \
  }                                                                                                \
  [[maybe_unused]] inline bool write_json(::orderly::writer &orderly_out,                          \
                                          const type &orderly_self)                                \
  {                                                                                                \
    return ::orderly::detail::enum_write(orderly_out, orderly_self, orderly_enum_names);           \
  }                                                                                                \
  [[maybe_unused]] inline bool from_json(const ::orderly::ref &orderly_in, type &orderly_self,     \
                                         ::orderly::conversion_error *orderly_error)               \
  {                                                                                                \
    return ::orderly::detail::enum_from_json(orderly_in, orderly_self, orderly_error,              \
                                             orderly_enum_names);                                  \
  }                                                                                                \
  static_assert(::orderly::detail::has_to_json<type>::value,                                       \
                "orderly: ORDERLY_ENUM belongs at namespace scope, in the namespace of the type");

#define ORDERLY_DETAIL_WRITE(field)                                                                \
  &&::orderly::detail::write_member(orderly_out, #field, orderly_self.field)
#define ORDERLY_DETAIL_EVENT_READABLE(field)                                                       \
  &&::orderly::detail::event_readable<decltype(orderly_type::field)>()
#define ORDERLY_DETAIL_EVENT_FIELD(field)                                                          \
  || ::orderly::detail::event_field(orderly_key, #field, orderly_self.field, orderly_target,       \
                                    orderly_index)
#define ORDERLY_DETAIL_EVENT_DONE(field)                                                           \
  &&::orderly::detail::event_done(orderly_seen, orderly_index, orderly_self.field)
#define ORDERLY_DETAIL_STREAM(field) &&orderly_out.member(#field, orderly_self.field)
#define ORDERLY_DETAIL_READ(field)                                                                 \
  &&::orderly::detail::read_member(orderly_in, orderly_at, #field, orderly_self.field,             \
                                   orderly_error)

// F(x) for each argument, up to 32 of them.  The list of names ends in
// `unused` so that `...` always gets an argument (ISO C++17 wants one).
#define ORDERLY_DETAIL_EXPAND(x) x
#define ORDERLY_DETAIL_FOR_EACH(F, ...)                                                            \
  ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_PICK(                                                       \
      __VA_ARGS__, ORDERLY_DETAIL_FE32, ORDERLY_DETAIL_FE31, ORDERLY_DETAIL_FE30,                  \
      ORDERLY_DETAIL_FE29, ORDERLY_DETAIL_FE28, ORDERLY_DETAIL_FE27, ORDERLY_DETAIL_FE26,          \
      ORDERLY_DETAIL_FE25, ORDERLY_DETAIL_FE24, ORDERLY_DETAIL_FE23, ORDERLY_DETAIL_FE22,          \
      ORDERLY_DETAIL_FE21, ORDERLY_DETAIL_FE20, ORDERLY_DETAIL_FE19, ORDERLY_DETAIL_FE18,          \
      ORDERLY_DETAIL_FE17, ORDERLY_DETAIL_FE16, ORDERLY_DETAIL_FE15, ORDERLY_DETAIL_FE14,          \
      ORDERLY_DETAIL_FE13, ORDERLY_DETAIL_FE12, ORDERLY_DETAIL_FE11, ORDERLY_DETAIL_FE10,          \
      ORDERLY_DETAIL_FE9, ORDERLY_DETAIL_FE8, ORDERLY_DETAIL_FE7, ORDERLY_DETAIL_FE6,              \
      ORDERLY_DETAIL_FE5, ORDERLY_DETAIL_FE4, ORDERLY_DETAIL_FE3, ORDERLY_DETAIL_FE2,              \
      ORDERLY_DETAIL_FE1, unused)(F, __VA_ARGS__))
#define ORDERLY_DETAIL_PICK(_1, _2, _3, _4, _5, _6, _7, _8, _9, _10, _11, _12, _13, _14, _15, _16, \
                            _17, _18, _19, _20, _21, _22, _23, _24, _25, _26, _27, _28, _29, _30,  \
                            _31, _32, name, ...)                                                   \
  name
#define ORDERLY_DETAIL_FE1(F, x) F(x)
#define ORDERLY_DETAIL_FE2(F, x, ...) F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE1(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE3(F, x, ...) F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE2(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE4(F, x, ...) F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE3(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE5(F, x, ...) F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE4(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE6(F, x, ...) F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE5(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE7(F, x, ...) F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE6(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE8(F, x, ...) F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE7(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE9(F, x, ...) F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE8(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE10(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE9(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE11(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE10(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE12(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE11(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE13(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE12(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE14(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE13(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE15(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE14(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE16(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE15(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE17(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE16(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE18(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE17(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE19(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE18(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE20(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE19(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE21(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE20(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE22(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE21(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE23(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE22(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE24(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE23(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE25(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE24(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE26(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE25(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE27(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE26(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE28(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE27(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE29(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE28(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE30(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE29(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE31(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE30(F, __VA_ARGS__))
#define ORDERLY_DETAIL_FE32(F, x, ...)                                                             \
  F(x) ORDERLY_DETAIL_EXPAND(ORDERLY_DETAIL_FE31(F, __VA_ARGS__))

#endif  // ORDERLY_STRUCT_MACROS_HPP
