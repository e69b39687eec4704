/*
 * Turns path bytes into text for display, whole or last component.
 */
#include "readable_path.h"

QString readable_path(QByteArrayView path) {
    return QString::fromUtf8(path);
}

QString readable_file_name(QByteArrayView path) {
    // Without a slash lastIndexOf gives -1, so the whole path is kept.
    return readable_path(path.sliced(path.lastIndexOf('/') + 1));
}
