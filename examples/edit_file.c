/* Reads a configuration file, edits it and writes it to another file: the
 * round trip most programs need.  A parse error is reported the way compilers
 * do (FILE:LINE:COLUMN: message), so an editor can jump to it.
 *
 *   edit_file IN OUT */
#include <stdio.h>

#include "orderly.h"

static int edit(json_value *config)
{
    json_value *version = json_object_get(config, "version");
    json_value *ports = json_object_get(config, "ports");
    json_value *limits = json_object_get(config, "limits");
    if (!json_is_integer(version) || !json_is_array(ports) || !json_is_object(limits))
        return -1;
    if (json_integer_set(version, json_integer_get(version) + 1) != 0)
        return -1;
    if (json_array_append_new(ports, json_integer_create(8443)) != 0)
        return -1;
    if (json_object_set_new(limits, "timeout", json_real_create(0.25)) != 0)
        return -1;
    json_object_del(config, "debug"); /* absent is fine too */
    return json_object_set_new(config, "owner", json_string_create("ops \xe2\x80\x94 team"));
}

int main(int argc, char **argv)
{
    FILE *in;
    FILE *out;
    json_parse_error error;
    json_value *config;
    int failed;

    if (argc != 3) {
        fprintf(stderr, "usage: edit_file IN OUT\n");
        return 2;
    }
    in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    config = json_parse_file(in, 0, &error);
    fclose(in);
    if (!config) {
        fprintf(stderr, "%s:%zu:%zu: %s\n", argv[1], error.line, error.column, error.message);
        return 1;
    }
    failed = edit(config) != 0;
    out = failed ? NULL : fopen(argv[2], "wb");
    if (!failed && (!out || json_encode_to_file(config, out, JSON_FMT_INDENT(2)) != 0 ||
                    fputc('\n', out) == EOF))
        failed = 1;
    if (out && fclose(out) != 0)
        failed = 1;
    json_release(config);
    if (failed) {
        fprintf(stderr, "%s: could not edit or write the configuration\n", argv[2]);
        return 1;
    }
    return 0;
}
