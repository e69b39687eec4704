#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

// Points TMPDIR at a fresh directory for as long as it lives, so that a test sees the temporary
// directories its code makes, and only those; puts the old value back when it goes.
class PrivateTempDir {
public:
    PrivateTempDir() : saved(qgetenv("TMPDIR")) {
        qputenv("TMPDIR", QFile::encodeName(root.path()));
    }
    ~PrivateTempDir() {
        if (saved.isNull())
            qunsetenv("TMPDIR");
        else
            qputenv("TMPDIR", saved);
    }
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    bool is_valid() const { return root.isValid(); }
    QString path() const { return root.path(); }
    QString file_path(const QString& name) const { return root.filePath(name); }
    // The directories made in it so far.
    QStringList dirs() const {
        return QDir(root.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }
    // The path of a WebP that a conversion made in its private folder here; empty when there is
    // none.
    QString converted_webp() const {
        for (const QString& folder : dirs().filter(QStringLiteral("korvelo_gui_upload_"))) {
            const QDir dir(root.filePath(folder));
            const QStringList files = dir.entryList({QStringLiteral("*.webp")}, QDir::Files);
            if (!files.isEmpty())
                return dir.filePath(files.first());
        }
        return {};
    }

private:
    QTemporaryDir root;
    QByteArray saved;
};
