/*
 * Decides by file name alone whether an upload is accepted, and words the refusal and the file
 * dialog's filter. The content is not looked at here.
 */
#include "image_formats.h"

#include <QFileInfo>
#include <QStringList>

using namespace Qt::Literals::StringLiterals;

namespace {

// JPEG, PNG, BMP and WebP, in lower case.
const QStringList& suffixes() {
    static const QStringList list{u"jpg"_s, u"jpeg"_s, u"png"_s, u"bmp"_s, u"webp"_s};
    return list;
}

} // namespace

bool has_supported_suffix(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // lastIndexOf gives -1 when there is no dot, so one test refuses "foto", ".png" and "foto."
    // alike.
    if (dot <= 0 || dot == name.size() - 1)
        return false;
    return suffixes().contains(name.mid(dot + 1).toLower());
}

QString unsupported_type_text() {
    return u"Dieser Dateityp wird aktuell nicht unterstützt."_s;
}

QString image_file_filter() {
    QStringList patterns;
    for (const QString& suffix : suffixes())
        patterns << u"*."_s + suffix;
    // The upper-case patterns serve dialogs that match case; a mixed form such as "*.Jpg" is not
    // listed, though has_supported_suffix takes it.
    for (const QString& suffix : suffixes())
        patterns << u"*."_s + suffix.toUpper();
    return u"Bilder (%1)"_s.arg(patterns.join(u' '));
}
