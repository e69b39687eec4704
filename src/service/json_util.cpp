#include "json_util.h"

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

std::string pretty_json(const Json& value) {
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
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

long long to_image_id(const Json& id) {
    if (id.is_number_integer())
        return id.get<long long>();
    if (id.is_number_unsigned() && id.get<std::uint64_t>() <= std::uint64_t(LLONG_MAX))
        return static_cast<long long>(id.get<std::uint64_t>());
    if (id.is_number_float()) {
        const double value = std::trunc(id.get<double>());
        if (value >= -9.2e18 && value <= 9.2e18)
            return static_cast<long long>(value);
    }
    if (id.is_string()) {
        const auto& text = id.get_ref<const std::string&>();
        long long value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
            ec == std::errc{} && end == text.data() + text.size())
            return value;
    }
    throw std::runtime_error("Das Bild hat keine gültige ID: " + display_text(id).toStdString());
}

Json json_from_variant(const QVariant& data) {
    return data.canConvert<Json>() ? data.value<Json>() : Json();
}
