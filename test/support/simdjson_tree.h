// simdjson's DOM reading of a text as an orderly tree, for the decoder's
// differential checks (a test oracle only).  Integers beyond int64 (the
// peer's unsigned ones, up to 2^64 - 1) come back as the nearest real, as
// JSON_PARSE_BIG_INTEGERS_AS_REALS reads them, or else as the exact numbers
// the decoder makes of them by default.
#ifndef ORDERLY_TEST_SIMDJSON_TREE_H
#define ORDERLY_TEST_SIMDJSON_TREE_H

#include <simdjson.h>

#include <cstdint>
#include <string_view>

#include "orderly.h"

inline json_value *from_peer(simdjson::dom::element e, bool big_integers_as_reals = true)
{
    using simdjson::dom::element_type;
    switch (e.type()) {
    case element_type::ARRAY: {
        json_value *a = json_array_create();
        for (simdjson::dom::element x : simdjson::dom::array(e))
            json_array_append_new(a, from_peer(x, big_integers_as_reals));
        return a;
    }
    case element_type::OBJECT: {
        json_value *o = json_object_create();
        for (simdjson::dom::key_value_pair m : simdjson::dom::object(e))
            json_object_setn_new_nocheck(o, m.key.data(), m.key.size(),
                                         from_peer(m.value, big_integers_as_reals));
        return o;
    }
    case element_type::INT64: return json_integer_create(int64_t(e));
    case element_type::UINT64:
        return big_integers_as_reals ? json_real_create(static_cast<double>(uint64_t(e)))
                                     : json_uint64_create(uint64_t(e));
    case element_type::DOUBLE: return json_real_create(double(e));
    case element_type::STRING: {
        std::string_view s(e);
        return json_stringn_create(s.data(), s.size());
    }
    case element_type::BOOL: return bool(e) ? json_true_value() : json_false_value();
    default: return json_null_value();
    }
}

#endif
