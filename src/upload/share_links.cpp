#include "share_links.h"

using namespace Qt::Literals::StringLiterals;

namespace {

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

ShareLinks share_links(const ImageRecord& image) {
    const QString url = image.web_link();
    if (url.isEmpty())
        return {};
    const QString name = image.name(u"bild.webp"_s);
    const QString link = markup_link(url);
    // The HTML snippet is pasted into web pages: a quote or "<" in a file name must not end the
    // attribute or open a tag there.
    return {url, u"[img]"_s + link + u"[/img]"_s,
            u"<img src=\""_s + url.toHtmlEscaped() + u"\" alt=\""_s + name.toHtmlEscaped() +
                u"\">"_s,
            u"!["_s + markdown_name(name) + u"]("_s + link + u")"_s};
}
