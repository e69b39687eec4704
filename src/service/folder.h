#pragma once

#include "service/json_util.h"

#include <vector>

// A folder of the account, each value as received; id is null when the record has none.
struct Folder {
    Json id;
    Json name;
    Json image_count;

    // Reads the reply of folders.php: its "folders", in their order. Throws a German message when
    // "folders" is no list or one of its records is no object.
    static std::vector<Folder> list_from_reply(const Json& reply);
};
