/*
 * Turns one JSON record into an image's values and derives what the program uses from them: a
 * name, links and a numeric id. The values are kept as received and checked only when one is asked
 * for. An unusable link gives an empty string, while an unusable id throws.
 */
#include "image_record.h"

#include <QUrl>

#include <charconv>
#include <climits>
#include <cmath>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

ImageRecord ImageRecord::from_json(const Json& record) {
    return {member(record, "id"),       member(record, "original_name"),
            member(record, "filename"), member(record, "size_bytes"),
            member(record, "full_url"), member(record, "folder_id")};
}

// The original name comes first, then the file name; fallback serves only when both are empty.
QString ImageRecord::name(const QString& fallback) const {
    for (const Json* value : {&original_name, &filename}) {
        if (!is_empty(*value))
            return display_text(*value);
    }
    return fallback;
}

QString ImageRecord::web_link() const {
    if (is_empty(full_url))
        return {};
    const QString url = display_text(full_url);
    // A "javascript:" link pasted where links are made clickable would run there.
    if (has_control_character(url))
        return {};
    const QUrl parsed(url);
    const QString scheme = parsed.scheme();
    const bool web = parsed.isValid() && (scheme == u"http"_s || scheme == u"https"_s) &&
                     url.startsWith(scheme + u"://"_s, Qt::CaseInsensitive) &&
                     !parsed.host().isEmpty();
    return web ? url : QString();
}

QString ImageRecord::browser_link() const {
    const QString link = web_link();
    // The tolerant parsing in web_link() may repair a link; here the text must be valid as it
    // stands. An empty link fails too.
    if (link.contains(u' ') || link.contains(u'"') || !QUrl(link, QUrl::StrictMode).isValid())
        return {};
    return link;
}

long long ImageRecord::numeric_id() const {
    if (id.is_number_integer())
        return id.get<long long>();
    if (id.is_number_unsigned() && id.get<std::uint64_t>() <= std::uint64_t(LLONG_MAX))
        return static_cast<long long>(id.get<std::uint64_t>());
    if (id.is_number_float()) {
        const double value = id.get<double>();
        // The bounds lie just inside the range of long long, so the cast is defined; 42.0 gives
        // 42, while 42.5, NaN and infinity fall through.
        if (value == std::trunc(value) && value >= -9.2e18 && value <= 9.2e18)
            return static_cast<long long>(value);
    }
    if (id.is_string()) {
        const auto& text = id.get_ref<const std::string&>();
        long long value = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // from_chars alone would accept "-5" and read 4 from "4x"; only digits pass, and a number
        // too large fails through ec.
        if (!text.empty() && text.find_first_not_of("0123456789") == std::string::npos &&
            ec == std::errc{} && end == text.data() + text.size())
            return value;
    }
    throw std::runtime_error("Das Bild hat keine gültige ID: " +
                             shortened(display_text(id), DISPLAY_LIMIT).toStdString());
}
