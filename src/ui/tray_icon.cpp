/*
 * Keeps a menu of actions and recent links, and passes each choice on as a signal instead of
 * acting on it. The menu exists from construction, while the icon is created only when a tray is
 * available and then shares that same menu. A new link changes the list and rebuilds the menu's
 * contents, so the icon never needs a new menu.
 */
#include "tray_icon.h"

#include <QIcon>
#include <QMenu>
#include <QSystemTrayIcon>

using namespace Qt::Literals::StringLiterals;

TrayIcon::TrayIcon(QObject* parent) : QObject(parent), context_menu(new QMenu) {
    context_menu->setTitle(u"Korvelo Linux Client"_s);
    rebuild_menu();
}

// Without a tray the icon stays null, so a later call tries again.
void TrayIcon::show_icon() {
    // Asking the desktop for its tray takes calls on the session bus and to the X server.
    if (icon != nullptr || !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    icon = new QSystemTrayIcon(QIcon(u":/korvelo/korvelo_gui.svg"_s), this);
    icon->setToolTip(u"Korvelo Linux Client"_s);
    icon->setContextMenu(context_menu);
    connect(icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
        if (why == QSystemTrayIcon::Trigger)
            Q_EMIT show_window_requested();
    });
    icon->show();
}

TrayIcon::~TrayIcon() {
    // The icon goes first because it refers to the menu, which it does not own.
    delete icon;
    delete context_menu;
}

bool TrayIcon::shown() const {
    return icon != nullptr && icon->isVisible();
}

void TrayIcon::add_link(const QString& link) {
    if (link.isEmpty())
        return;
    // Removing before prepending keeps links unique: adding C to A, B, C gives C, A, B.
    recent.removeAll(link);
    recent.prepend(link);
    while (recent.size() > LINKS_SHOWN)
        recent.removeLast();
    rebuild_menu();
}

void TrayIcon::rebuild_menu() {
    // Clearing also deletes the menu's own actions and with them their connections, so rebuilding
    // does not pile up signals.
    context_menu->clear();
    connect(context_menu->addAction(u"Bildschirmfoto hochladen"_s), &QAction::triggered, this,
            &TrayIcon::screenshot_requested);
    connect(context_menu->addAction(u"Zwischenablage hochladen"_s), &QAction::triggered, this,
            &TrayIcon::clipboard_requested);
    context_menu->addSeparator();
    if (recent.isEmpty())
        context_menu->addAction(u"Noch keine Links"_s)->setEnabled(false);
    for (const QString& link : recent) {
        // A long link would make the menu as wide as the screen; an "&" would mark a key.
        QString shown = link.size() > 60 ? link.left(28) + u"…"_s + link.right(28) : link;
        // Doubled only after shortening, so the cut cannot split a pair.
        shown.replace(u'&', u"&&"_s);
        QAction* action = context_menu->addAction(shown);
        action->setToolTip(link);
        // Captures the full link by value, as the list may change before the action is triggered.
        connect(action, &QAction::triggered, this, [this, link] { Q_EMIT link_chosen(link); });
    }
    context_menu->addSeparator();
    connect(context_menu->addAction(u"Fenster anzeigen"_s), &QAction::triggered, this,
            &TrayIcon::show_window_requested);
    connect(context_menu->addAction(u"Beenden"_s), &QAction::triggered, this,
            &TrayIcon::quit_requested);
}

#include "moc_tray_icon.cpp"
