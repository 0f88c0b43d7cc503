// Short forms for building value trees in tests: strings of any bytes, and
// arrays and objects from lists that take over each value's reference.
#ifndef ORDERLY_TEST_TREE_BUILDERS_H
#define ORDERLY_TEST_TREE_BUILDERS_H

#include <gtest/gtest.h>

#include <initializer_list>
#include <string_view>
#include <utility>

#include "orderly.h"

inline json_value *str(std::string_view s) { return json_stringn_create(s.data(), s.size()); }

inline json_value *arr(std::initializer_list<json_value *> items)
{
    json_value *a = json_array_create();
    for (json_value *v : items)
        EXPECT_EQ(json_array_append_new(a, v), 0);
    return a;
}

// Keys go in unchecked, so a test can store any bytes.
inline json_value *obj(std::initializer_list<std::pair<std::string_view, json_value *>> members)
{
    json_value *o = json_object_create();
    for (const auto &m : members)
        EXPECT_EQ(json_object_setn_new_nocheck(o, m.first.data(), m.first.size(), m.second), 0);
    return o;
}

#endif
