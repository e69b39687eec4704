#include "share_links.h"

#include <QUrl>

using namespace Qt::Literals::StringLiterals;

namespace {

// Only addresses of web pages become share texts: a "javascript:" link pasted where links are made
// clickable would run there.
bool is_web_link(const QString& url) {
    if (has_control_character(url))
        return false;
    const QUrl parsed(url);
    const QString scheme = parsed.scheme();
    return parsed.isValid() && (scheme == u"http"_s || scheme == u"https"_s) &&
           url.startsWith(scheme + u"://"_s, Qt::CaseInsensitive) && !parsed.host().isEmpty();
}

// The link as BBCode and Markdown can hold it: every character that could end "[img]...[/img]" or
// "](...)", or open other markup inside them, is percent-encoded. The brackets around an IPv6
// host stay; the link would not work without them, and they cannot end either markup there.
QString markup_link(const QString& url) {
    const qsizetype host_start = url.indexOf(u"://"_s) + 3;
    qsizetype host_end = host_start;
    while (host_end < url.size() && !QStringView(u"/?#").contains(url.at(host_end)))
        ++host_end;
    QString link;
    for (qsizetype i = 0; i < url.size(); ++i) {
        const QChar c = url.at(i);
        const bool in_host = i >= host_start && i < host_end;
        const bool bracket = c == u'[' || c == u']';
        if (QStringView(u" \"'()<>[\\]`").contains(c) && !(bracket && in_host))
            link += u'%' + QString::number(c.unicode(), 16).toUpper();
        else
            link += c;
    }
    return link;
}

// A name as Markdown shows it inside "![...]": on one line, and with every character that could
// end the brackets or start a code span or a tag there escaped.
QString markdown_name(const QString& name) {
    QString escaped;
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control)
            escaped += u' ';
        else if (QStringView(u"\\[]<>`").contains(c))
            escaped += u'\\' + QString(c);
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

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
    if (!is_web_link(url))
        return {};
    const QString name = image_name(image, u"bild.webp"_s);
    const QString link = markup_link(url);
    // The HTML snippet is pasted into web pages: a quote or "<" in a file name must not end the
    // attribute or open a tag there.
    return {url, u"[img]"_s + link + u"[/img]"_s,
            u"<img src=\""_s + url.toHtmlEscaped() + u"\" alt=\""_s + name.toHtmlEscaped() +
                u"\">"_s,
            u"!["_s + markdown_name(name) + u"]("_s + link + u")"_s};
}
