#include "share_links.h"

using namespace Qt::Literals::StringLiterals;

QString image_name(const Json& image, const QString& fallback) {
    for (const char* key : {"original_name", "filename"}) {
        const Json name = member(image, key);
        if (!is_empty(name))
            return display_text(name);
    }
    return fallback;
}

ShareLinks share_links(const Json& image) {
    const Json full_url = member(image, "full_url");
    if (is_empty(full_url))
        return {};
    const QString url = display_text(full_url);
    const QString name = image_name(image, u"bild.webp"_s);
    // The HTML snippet is pasted into web pages: a quote or "<" in a file name must not end the
    // attribute or open a tag there.
    return {url, u"[img]"_s + url + u"[/img]"_s,
            u"<img src=\""_s + url.toHtmlEscaped() + u"\" alt=\""_s + name.toHtmlEscaped() +
                u"\">"_s,
            u"!["_s + name + u"]("_s + url + u")"_s};
}
