// The test routing of the hash table for one scope: normal, where a table of
// up to small_table_limit entries has no buckets, or the bucket path, where
// the first entry brings them.
#ifndef ORDERLY_TEST_TABLE_PATH_H
#define ORDERLY_TEST_TABLE_PATH_H

#include "hash_table.h"

enum table_routing : int { normal_path = 0, bucket_path = 1 };

// Sets orderly::internal::hash_table_force_path for one scope.
struct table_path {
    orderly::internal::table_route saved;
    explicit table_path(int path) : saved(orderly::internal::hash_table_force_path)
    {
        orderly::internal::hash_table_force_path =
            static_cast<orderly::internal::table_route>(path);
    }
    ~table_path() { orderly::internal::hash_table_force_path = saved; }
    table_path(const table_path &) = delete;
    table_path &operator=(const table_path &) = delete;
};

// The routing in force, as one of the values above.
inline int current_table_routing()
{
    return static_cast<int>(orderly::internal::hash_table_force_path);
}

inline const char *table_routing_name(int path)
{
    return path == normal_path ? "normal" : "bucket path";
}

#endif
