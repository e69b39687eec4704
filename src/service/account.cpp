/*
 * Takes the reply apart into its three sections, then picks the five values. They share one type,
 * so their order must follow the fields of Account.
 */
#include "account.h"

Account Account::from_reply(const Json& reply) {
    const Json user = object_member(reply, "user");
    const Json key = object_member(reply, "api_key");
    const Json stats = object_member(reply, "stats");
    return {member(user, "username"), member(key, "name"), member(stats, "images"),
            member(stats, "folders"), member(stats, "storage_mb")};
}
