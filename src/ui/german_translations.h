#pragma once

class QCoreApplication;

// Installs Qt's own German texts on app (the buttons of message boxes, the file dialog, the
// context menus of text fields), so that they match the program whatever the desktop's language.
// Returns false when the translations are not installed; Qt's English texts stay then.
bool install_german_translations(QCoreApplication& app);
