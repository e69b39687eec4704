#pragma once

#include <QByteArrayView>
#include <QString>

// Paths are bytes, as the file system has them: a name need not be valid UTF-8 (old disks and
// archives), and such a file must still be found. What the user reads of a path is this text:
// valid UTF-8, every byte that cannot be decoded shown as U+FFFD.

QString readable_path(QByteArrayView path);

// The last component of path, readable: the name an upload goes by on the service.
QString readable_file_name(QByteArrayView path);
