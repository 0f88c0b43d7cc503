// Borrowed handles taken from temporaries, each beside its safe form: a
// lookup, a range, an iterator, a string's bytes or an assignment through
// something that is gone by the next line.
#include <cstdio>
#include <string>
#include <string_view>

#include "orderly.hpp"

namespace {

const char *const text = R"({"arr": [1, 2], "name": "n", "a": {"b": 1}})";

const orderly::value frozen() { return orderly::parse(text); }

// An element of a temporary value's range.
int element_of_temporary_range()
{
#ifdef ORDERLY_DANGLING
    orderly::ref r = orderly::parse(text)["arr"].elements()[0];  // fails: deleted
#else
    orderly::value r = orderly::parse(text)["arr"].elements()[0];
#endif
    return static_cast<int>(r.as_int());
}

// A member through the iterator of a temporary range.
int member_through_temporary_iterator()
{
#ifdef ORDERLY_DANGLING
    auto [k, v] = *orderly::parse(text).members().begin();  // fails: deleted
#else
    orderly::value doc = orderly::parse(text);
    auto [k, v] = *doc.members().begin();
#endif
    return static_cast<int>(k.size() + v.size());
}

// An iterator kept from a temporary range, and its end.
int kept_iterator()
{
#ifdef ORDERLY_DANGLING
    auto it = orderly::parse(text)["arr"].elements().begin();  // fails: deleted
    auto end = orderly::parse(text).members().end();           // fails: deleted
    (void)end;
#else
    orderly::value arr = orderly::parse(text)["arr"];
    auto it = arr.elements().begin();
#endif
    orderly::ref r = *it;
    return static_cast<int>(r.as_int());
}

// A ref into a by-value parameter, returned: clang's lifetime analysis sees it.
#ifdef ORDERLY_DANGLING
orderly::ref member_of_parameter(orderly::value v) { return v["a"]; }  // fails on clang: stack memory
orderly::ref pointer_into_parameter(orderly::value v) { return v.pointer("/a/b"); }  // fails on clang: stack memory
orderly::member_range members_of_parameter(orderly::value v) { return v.members(); }  // fails on clang: stack memory
std::string_view text_of_parameter(orderly::value v) { return v.as_string(); }  // fails on clang: stack memory
#else
orderly::value member_of_parameter(orderly::value v) { return std::move(v)["a"]; }
#endif

// A temporary's range taken as the borrowed range.
size_t sliced_range()
{
#ifdef ORDERLY_DANGLING
    orderly::member_range members = orderly::parse(text).members();     // fails: conversion
    orderly::element_range elements = orderly::parse(text).elements();  // fails: conversion
#else
    orderly::owning_member_range members = orderly::parse(text).members();
    orderly::owning_element_range elements = orderly::parse(text)["arr"].elements();
#endif
    return members.size() + elements.size();
}

// The same through a const temporary value.
size_t const_temporary()
{
#ifdef ORDERLY_DANGLING
    orderly::ref r = frozen()["a"];                                // fails: deleted
    std::string_view name = frozen().as_string();                  // fails: deleted
    auto it = frozen().members().begin();                          // fails: deleted
    orderly::ref first = frozen()["arr"].elements()[0];            // fails: deleted
    auto view = frozen()["name"].get<std::string_view>();          // fails: would dangle
    (void)it;
    (void)view;
#else
    orderly::value r = frozen()["a"];
    std::string name = frozen()["name"].value_or("");
    orderly::value first = frozen()["arr"].elements()[0];
#endif
    return r.size() + name.size() + first.size();
}

// The value a temporary reader holds.
size_t reader_value(std::FILE *file)
{
#ifdef ORDERLY_DANGLING
    orderly::value &v = *orderly::read_lines(file).begin();   // fails: deleted
    orderly::value &w = *orderly::read_values(file).begin();  // fails: deleted
#else
    orderly::line_reader lines = orderly::read_lines(file);
    orderly::value v = *lines.begin();
    orderly::value_reader values = orderly::read_values(file);
    orderly::value w = *values.begin();
#endif
    return v.size() + w.size();
}

// Assignment into a temporary document's member, into the temporary itself,
// and into a ref taken from a temporary.
bool assign_into_temporary()
{
    orderly::value five = 5;
#ifdef ORDERLY_DANGLING
    orderly::parse("{}")["a"] = five;                        // fails: deleted
    orderly::parse("{}") = five;                             // fails: deleted
    orderly::ref doc = orderly::parse("{}"); doc["a"] = five;  // fails: deleted
#else
    orderly::value doc = orderly::parse("{}");
    doc["a"] = five;
#endif
    return doc["a"] == 5;
}

}  // namespace

int main()
{
    int sum = element_of_temporary_range() + member_through_temporary_iterator() + kept_iterator() +
              static_cast<int>(member_of_parameter(orderly::parse(text)).size() + sliced_range() +
                               const_temporary() + reader_value(stdin)) +
              assign_into_temporary();
    return sum > 0 ? 0 : 1;
}
