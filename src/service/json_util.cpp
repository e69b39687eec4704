#include "json_util.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

bool is_empty(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return true;
    case Json::value_t::boolean:
        return !value.get<bool>();
    case Json::value_t::number_integer:
        return value.get<std::int64_t>() == 0;
    case Json::value_t::number_unsigned:
        return value.get<std::uint64_t>() == 0;
    case Json::value_t::number_float:
        return value.get<double>() == 0.0;
    case Json::value_t::string:
        return value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        return value.empty();
    }
    return true;
}

namespace {

QString float_text(double number) {
    // Shortest digits that read back to the same double, in positional notation, so that
    // 1e20 reads "100000000000000000000.0" rather than switching to an exponent.
    std::array<char, 400> buffer{};
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number,
                                         std::chars_format::fixed);
    if (ec != std::errc{})
        return QString::fromStdString(Json(number).dump());
    std::string text(buffer.data(), end);
    if (text.find_first_not_of("-0123456789") == std::string::npos)
        text += ".0";
    return QString::fromStdString(text);
}

} // namespace

QString display_text(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        return u"None"_s;
    case Json::value_t::boolean:
        return value.get<bool>() ? u"True"_s : u"False"_s;
    case Json::value_t::number_integer:
        return QString::number(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return QString::number(value.get<std::uint64_t>());
    case Json::value_t::number_float: {
        const double number = value.get<double>();
        if (std::isnan(number) || std::isinf(number))
            return QString::fromStdString(value.dump());
        return float_text(number);
    }
    case Json::value_t::string:
        return QString::fromStdString(value.get_ref<const std::string&>());
    case Json::value_t::array:
    case Json::value_t::object:
    case Json::value_t::binary:
        break;
    }
    return QString::fromStdString(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

namespace {

std::string compact(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Writes what value.dump(2) writes, but stops soon after out has grown past limit, so that a
// large value costs no more than the part that is kept.
class PrettyWriter {
public:
    PrettyWriter(std::string& out, std::size_t limit) : out(out), limit(limit) {}

    void write(const Json& value, std::size_t indent) {
        if (full())
            return;
        if (value.is_string()) {
            write_string(value.get_ref<const std::string&>());
            return;
        }
        if (!value.is_structured() || value.empty()) {
            out += compact(value);
            return;
        }
        const bool object = value.is_object();
        out += object ? "{\n" : "[\n";
        std::size_t left = value.size();
        for (auto it = value.begin(); it != value.end() && !full(); ++it) {
            out.append(indent + 2, ' ');
            if (object) {
                write_string(it.key());
                out += ": ";
            }
            write(it.value(), indent + 2);
            out += --left > 0 ? ",\n" : "\n";
        }
        out.append(indent, ' ');
        out += object ? '}' : ']';
    }

    bool full() const { return out.size() > limit; }

private:
    void write_string(const std::string& text) {
        // Enough of a long string to fill the rest; escapes only make it longer.
        const std::size_t room = limit + 1 - std::min(out.size(), limit);
        out += text.size() <= room ? compact(Json(text)) : compact(Json(text.substr(0, room)));
    }

    std::string& out;
    std::size_t limit;
};

// The length of the longest prefix of text, at most max bytes, that does not split a UTF-8
// sequence.
std::size_t utf8_prefix(std::string_view text, std::size_t max) {
    std::size_t end = std::min(max, text.size());
    while (end > 0 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return end;
}

} // namespace

std::string pretty_json(const Json& value, std::size_t max_bytes) {
    std::string text;
    PrettyWriter writer(text, max_bytes);
    writer.write(value, 0);
    if (writer.full()) {
        text.resize(utf8_prefix(text, max_bytes));
        text += "\n… (gekürzt)";
    }
    return text;
}

namespace {

constexpr std::size_t MAX_NUMBER_LENGTH = 1000;

[[noreturn]] void fail_limits(const std::string& description) {
    throw std::runtime_error(description);
}

// Brackets outside strings give the depth, and commas and opening brackets bound the number of
// values, of every text the reader accepts: its lexer ends strings at the same unescaped quotes.
// A text that fails here would have failed in the reader or been too large for it.
void check_limits(std::string_view text) {
    std::size_t depth = 0;
    std::size_t values = 1;
    std::size_t number_length = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        // The reader copies a number several times over while it fails on it; no number a reply
        // or the configuration needs is anywhere near this long.
        number_length = std::string_view("0123456789+-.eE").find(c) != std::string_view::npos
                            ? number_length + 1
                            : 0;
        if (number_length > MAX_NUMBER_LENGTH)
            fail_limits("Der JSON-Text enthält eine Zahl mit mehr als " +
                        std::to_string(MAX_NUMBER_LENGTH) + " Zeichen.");
        switch (c) {
        case '"':
            in_string = true;
            break;
        case '[':
        case '{':
            if (++depth > MAX_JSON_DEPTH)
                fail_limits("Der JSON-Text ist zu tief verschachtelt (mehr als " +
                            std::to_string(MAX_JSON_DEPTH) + " Ebenen).");
            ++values;
            break;
        case ']':
        case '}':
            if (depth > 0)
                --depth;
            break;
        case ',':
            ++values;
            break;
        default:
            break;
        }
        if (values > MAX_JSON_VALUES)
            fail_limits("Der JSON-Text enthält zu viele Werte (mehr als " +
                        std::to_string(MAX_JSON_VALUES) + ").");
    }
}

} // namespace

Json parse_json(std::string_view text) {
    check_limits(text);
    try {
        return Json::parse(text);
    } catch (const Json::out_of_range&) {
        // The reader's own text would quote the number, which may be megabytes long.
        fail_limits("Der JSON-Text enthält eine Zahl außerhalb des darstellbaren Bereichs.");
    }
}

QString shortened(const QString& text, qsizetype max_characters) {
    QString line = text.size() <= max_characters ? text : text.first(max_characters);
    if (line.size() < text.size()) {
        line.chop(1);
        if (!line.isEmpty() && line.back().isHighSurrogate())
            line.chop(1);
        line += u'…';
    }
    // Labels and items show one value on one line: a value full of line feeds must not make
    // them tall.
    for (QChar& c : line)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    return visible_direction_controls(line);
}

bool folder_ids_equal(const Json& a, const Json& b) {
    return a == b;
}

namespace {

const Json& require_object(const Json& parent, std::string_view key) {
    if (!parent.is_object())
        throw std::runtime_error("Unerwartete Antwort des Servers: kein JSON-Objekt, wo \"" +
                                 std::string(key) + "\" erwartet wurde.");
    return parent;
}

} // namespace

Json member(const Json& parent, std::string_view key) {
    const Json& object = require_object(parent, key);
    const auto it = object.find(key);
    return it == object.end() ? Json() : *it;
}

namespace {

// A member that must have the type of its fallback, which stands in when it is missing.
Json typed_member(const Json& parent, std::string_view key, Json fallback, const char* not_it) {
    const Json& object = require_object(parent, key);
    const auto it = object.find(key);
    if (it == object.end())
        return fallback;
    if (it->type() != fallback.type())
        throw std::runtime_error("Unerwartete Antwort des Servers: \"" + std::string(key) + "\" " +
                                 not_it + ".");
    return *it;
}

} // namespace

Json object_member(const Json& parent, std::string_view key) {
    return typed_member(parent, key, Json::object(), "ist kein JSON-Objekt");
}

Json array_member(const Json& parent, std::string_view key) {
    return typed_member(parent, key, Json::array(), "ist keine Liste");
}

bool is_direction_control(QChar c) {
    const char16_t code = c.unicode();
    return code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

bool has_control_character(QStringView text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c.category() == QChar::Other_Control || is_direction_control(c);
    });
}

QString visible_direction_controls(const QString& text) {
    if (std::none_of(text.begin(), text.end(), is_direction_control))
        return text;
    QString shown;
    shown.reserve(text.size() + 16);
    for (const QChar c : text) {
        if (is_direction_control(c))
            shown += u"<U+%1>"_s.arg(uint(c.unicode()), 4, 16, QChar(u'0')).toUpper();
        else
            shown += c;
    }
    return shown;
}
