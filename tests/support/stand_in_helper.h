#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

// Writes content to path, or ends the test program.
inline void write_file(const QString& path, const QByteArray& content) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A shell script as the conversion helper, called as korvelo_convert is:
// --max-size N --quality Q -- SOURCE TARGET. The body finds $source and $target set.
inline QString make_helper(const QTemporaryDir& dir, const QString& name, const QByteArray& body) {
    const QString path = dir.filePath(name);
    write_file(path,
               "#!/bin/sh\neval \"source=\\${$(($# - 1))}\"\neval \"target=\\${$#}\"\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}
