#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

// Replies and the configuration keep the order of their members.
using Json = nlohmann::ordered_json;

// Absent members, null, false, 0, "", [] and {} are empty; every other value is set.
bool is_empty(const Json& value);

// The text under which a reply's value appears in labels, list items and log lines:
// strings without quotes, 12 and 12.5 and 100.0, "True"/"False", "None" for null.
QString display_text(const Json& value);

// Two-space indented JSON as shown in error messages; non-ASCII stays readable. A text longer
// than max_bytes is cut there and ends in a line saying so, so that no reply, however large,
// makes a message larger than that.
constexpr std::size_t PRETTY_JSON_LIMIT = 64 * 1024;
std::string pretty_json(const Json& value, std::size_t max_bytes = PRETTY_JSON_LIMIT);

// Limits of every JSON text the program reads, replies and config.json alike. Deeper nesting
// would overflow the stack of code that walks values recursively (copying, writing), and more
// values would let a small text become a large tree in memory.
constexpr std::size_t MAX_JSON_DEPTH = 64;
constexpr std::size_t MAX_JSON_VALUES = 250'000;

// Parses text within the limits above, keeping the order of members. Malformed text fails with
// the reader's Json::parse_error; text beyond a limit, or with a number that a double cannot hold,
// fails with std::runtime_error and a German sentence that says why.
Json parse_json(std::string_view text);

// text cut to at most max_characters characters, the last of them "…" when it was cut, and on one
// line, its direction controls written out (visible_direction_controls). Labels, list items and
// messages show values through it, so that a huge value cannot stall the window.
QString shortened(const QString& text, qsizetype max_characters);
constexpr qsizetype DISPLAY_LIMIT = 100;

// Whether c turns the direction of the text around it (U+202E and its kin): "gnp.exe" then reads
// as "exe.png". Counted among the control characters.
bool is_direction_control(QChar c);

// Whether text holds a control character (line feed, tab, escape, a direction control ...): such
// text must not reach a request header or a link.
bool has_control_character(QStringView text);

// text with every direction control written out as "<U+202E>", so that the text reads in the
// order of its characters and shows what it holds.
QString visible_direction_controls(const QString& text);

// Folder ids compare as JSON values: 7 equals 7.0, a number never equals a string.
bool folder_ids_equal(const Json& a, const Json& b);

// Member access for replies. A missing member yields the fallback; a member of another type
// than expected, or a parent that is no object, fails with a German message naming the key.
Json member(const Json& parent, std::string_view key);
Json object_member(const Json& parent, std::string_view key);
Json array_member(const Json& parent, std::string_view key);
