/*
 * Builds one Folder for each record, in order; a record that throws discards the whole list.
 */
#include "folder.h"

std::vector<Folder> Folder::list_from_reply(const Json& reply) {
    std::vector<Folder> folders;
    for (const Json& record : array_member(reply, "folders"))
        folders.push_back(
            {member(record, "id"), member(record, "name"), member(record, "image_count")});
    return folders;
}
