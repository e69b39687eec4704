/*
 * Loads Qt's qtbase_de catalogue from the Qt library's own translations directory and installs it
 * on the application; when loading fails, it logs a warning and returns false.
 */
#include "german_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

using namespace Qt::Literals::StringLiterals;

bool install_german_translations(QCoreApplication& app) {
    auto* translator = new QTranslator(&app);
    if (!translator->load(u"qtbase_de"_s, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        qWarning("Qt's German translations (qtbase_de.qm) were not found; "
                 "dialog buttons stay English.");
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}
