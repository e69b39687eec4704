#pragma once

#include <QObject>
#include <QStringList>

class QMenu;
class QSystemTrayIcon;

// The program's icon in the desktop's tray (StatusNotifierItem, which QSystemTrayIcon speaks),
// where the desktop offers one: a menu to take a screenshot or the clipboard's picture, the links
// of the last uploads of this run (choosing one copies it), the window, and the end. The menu is
// is made at once, also where no tray shows it; the icon follows with show_icon().
class TrayIcon : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(TrayIcon)

public:
    // How many links the menu keeps.
    static constexpr qsizetype LINKS_SHOWN = 5;

    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    // Puts the icon into the desktop's tray, where there is one; again, it does nothing.
    void show_icon();

    // The link of an upload, newest first; one already listed moves to the top.
    void add_link(const QString& link);
    const QStringList& links() const { return recent; }
    QMenu* menu() const { return context_menu; }
    // Whether the desktop shows the icon.
    bool shown() const;

Q_SIGNALS:
    void screenshot_requested();
    void clipboard_requested();
    void link_chosen(const QString& link);
    void show_window_requested();
    void quit_requested();

private:
    void rebuild_menu();

    QMenu* context_menu = nullptr;
    QSystemTrayIcon* icon = nullptr;
    QStringList recent;
};
