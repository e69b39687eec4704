#include "share_links.h"

#include <QFileInfo>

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

bool has_supported_suffix(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1)
        return false;
    static const QStringList accepted{u"jpg"_s, u"jpeg"_s, u"png"_s, u"bmp"_s, u"webp"_s};
    return accepted.contains(name.mid(dot + 1).toLower());
}
