// Gives every container of a tree a second reference.  A nested container
// with a single reference cannot close a loop, so the encoder leaves it out
// of its visited table; shared ones it must track, which is what tests of
// the table's growth and its allocation failures need.
#ifndef ORDERLY_TEST_SHARED_CONTAINERS_H
#define ORDERLY_TEST_SHARED_CONTAINERS_H

#include <vector>

#include "orderly.h"

// The extra references, for release_all once the test is done.
inline void share_containers(json_value *v, std::vector<json_value *> &extra)
{
    if (!v || (v->type != JSON_OBJECT && v->type != JSON_ARRAY))
        return;
    extra.push_back(json_retain(v));
    if (v->type == JSON_ARRAY) {
        for (size_t i = 0; i < json_array_size(v); i++)
            share_containers(json_array_at(v, i), extra);
    } else {
        for (json_object_entry *e = json_object_first_entry(v); e; e = json_object_next_entry(v, e))
            share_containers(json_object_entry_value(e), extra);
    }
}

inline void release_all(std::vector<json_value *> &extra)
{
    for (json_value *v : extra)
        json_release(v);
    extra.clear();
}

#endif
