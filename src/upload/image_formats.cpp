#include "image_formats.h"

#include <QFileInfo>
#include <QStringList>

#include <array>

using namespace Qt::Literals::StringLiterals;

namespace {

struct ImageFormat {
    QString name;
    QStringList suffixes;
};

const std::array<ImageFormat, 4>& formats() {
    static const std::array<ImageFormat, 4> list{{{u"JPG"_s, {u"jpg"_s, u"jpeg"_s}},
                                                  {u"PNG"_s, {u"png"_s}},
                                                  {u"BMP"_s, {u"bmp"_s}},
                                                  {u"WebP"_s, {u"webp"_s}}}};
    return list;
}

QStringList suffixes() {
    QStringList all;
    for (const ImageFormat& format : formats())
        all += format.suffixes;
    return all;
}

} // namespace

bool has_supported_suffix(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0 || dot == name.size() - 1)
        return false;
    return suffixes().contains(name.mid(dot + 1).toLower());
}

QString image_file_filter() {
    QStringList patterns;
    for (const QString& suffix : suffixes())
        patterns << u"*."_s + suffix;
    for (const QString& suffix : suffixes())
        patterns << u"*."_s + suffix.toUpper();
    return u"Bilder (%1)"_s.arg(patterns.join(u' '));
}

QString image_format_names() {
    QStringList names;
    for (const ImageFormat& format : formats())
        names << format.name;
    const QString last = names.takeLast();
    return names.join(u", "_s) + u" oder "_s + last;
}
