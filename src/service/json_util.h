#pragma once

#include <QMetaType>
#include <QString>
#include <QVariant>
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

// Replies and the configuration keep the order of their members.
using Json = nlohmann::ordered_json;

// Absent members, null, false, 0, "", [] and {} are empty; every other value is set.
bool is_empty(const Json& value);

// The text under which a reply's value appears in labels, list items and log lines:
// strings without quotes, 12 and 12.5 and 100.0, "True"/"False", "None" for null.
QString display_text(const Json& value);

// Two-space indented JSON as shown in error messages; non-ASCII stays readable.
std::string pretty_json(const Json& value);

// Folder ids compare as JSON values: 7 equals 7.0, a number never equals a string.
bool folder_ids_equal(const Json& a, const Json& b);

// Member access for replies. A missing member yields the fallback; a member of another type
// than expected, or a parent that is no object, fails with a German message naming the key.
Json member(const Json& parent, std::string_view key);
Json object_member(const Json& parent, std::string_view key);
Json array_member(const Json& parent, std::string_view key);

// The folder id or image record an item carries under Qt::UserRole; null where it carries none.
Json json_from_variant(const QVariant& data);

// An image id as the service expects it in requests: a number loses its fraction, a string of
// decimal digits is read as its number; anything else fails with a German message.
long long to_image_id(const Json& id);

Q_DECLARE_METATYPE(Json)
