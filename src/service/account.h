#pragma once

#include "service/json_util.h"

// What the account reply says about the account, each value as received.
struct Account {
    Json username;
    Json key_name;
    Json images;
    Json folders;
    Json storage_mb;

    // Reads the reply of account.php: "user", "api_key" and "stats", each an object when present.
    // Throws a German message when one of them is something else.
    static Account from_reply(const Json& reply);
};
