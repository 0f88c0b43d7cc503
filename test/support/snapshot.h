// What an all-or-nothing edit must give back: a document's root, its text in
// member order and its containers by address in walk order.  A rolled-back
// document is the same as its snapshot.
#ifndef ORDERLY_TEST_SNAPSHOT_H
#define ORDERLY_TEST_SNAPSHOT_H

#include <string>
#include <vector>

#include "orderly.h"
#include "text_of.h"

struct snapshot {
    const json_value *root;
    std::string text;
    std::vector<const json_value *> containers;

    explicit snapshot(const json_value *v) : root(v), text(encoded(v)) { collect(v); }
    void collect(const json_value *v)
    {
        if (json_is_array(v)) {
            containers.push_back(v);
            for (size_t i = 0; i < json_array_size(v); i++)
                collect(json_array_at(v, i));
        } else if (json_is_object(v)) {
            containers.push_back(v);
            for (json_object_entry *e = json_object_first_entry(v); e;
                 e = json_object_next_entry(v, e))
                collect(json_object_entry_value(e));
        }
    }
    bool same_as(const json_value *v) const
    {
        snapshot now(v);
        return now.root == root && now.text == text && now.containers == containers;
    }
};

#endif
