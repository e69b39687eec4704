#pragma once

#include "config/config.h"
#include "support/modal_box_answerer.h"
#include "support/scripted_server.h"
#include "ui/main_window.h"

#include <QImage>
#include <QTemporaryDir>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;

// Settings with pictures off.
ThumbnailSettings no_pictures();
// The same, with the cache in dir/cache/korvelo_gui: points XDG_CACHE_HOME at dir/cache.
ThumbnailSettings pictures_off(const QTemporaryDir& dir);

// A main window over a configuration in a temporary directory, talking to a scripted server, with
// every modal box answered and recorded. Script the server, then open().
struct WindowHarness {
    ScriptedServer server;
    QTemporaryDir dir;
    ModalBoxAnswerer boxes;
    std::unique_ptr<MainWindow> window;
    // Off unless a test turns them on: the pictures would fetch the sample links. Their cache is
    // under dir, where XDG_CACHE_HOME points from now on.
    ThumbnailSettings pictures = pictures_off(dir);
    // As an installed program, which asks for a new key when the service refuses its own.
    bool asks_for_key = false;
    // Where the window keeps the view of its images, as an installed program; empty: not kept.
    QString images_view_file;

    // Writes config.json with the server's api_base, a key and the given extra members.
    void write_config(const Json& extra = Json::object());
    // write_config() unless already written, then constructs the window and waits until what it
    // loads at start has been shown.
    MainWindow& open();
    // The same without waiting: the window as it is before any reply.
    MainWindow& open_at_once();
    // Shows the window and makes it the active one, so that keys reach it; false when it does
    // not become active.
    bool show_active() const;
    // Waits until no call of the window to the service is on its way and what the calls brought
    // has been shown; false after the time-out.
    bool settle(int timeout_ms = 10'000) const;

    QLabel* account_label() const;
    QLabel* status_label() const;
    QComboBox* folder_combo() const;
    QListWidget* folder_list() const;
    QListWidget* images_list() const;
    QLineEdit* share_field(int index) const; // direct, BBCode, HTML, Markdown
    QPushButton* button(const QString& text) const;
    QStringList log_lines() const; // the log's text split at every line feed
    QString log_text() const;

    // A right click on row of the images list, as the platform reports it: a press, then the
    // menu event.
    void right_click_image(int row) const;

    // The picture the list shows for row at the given scale factor.
    QImage picture_at(int row, qreal scale = 1) const;

    // Labels of the combo entries, the folder items and the image items.
    static QStringList combo_texts(const QComboBox* combo);
    static QStringList item_texts(const QListWidget* list);
    // The image record the list's row carries; an empty record where it carries none.
    ImageRecord image_at(int row) const;

private:
    bool config_written = false;
};

// The menu that is open as a popup; none where none is.
QMenu* open_menu();

// A window over the configuration in dir, wired as the program's start wires it.
std::unique_ptr<MainWindow> open_window(const QString& dir,
                                        ThumbnailSettings pictures = no_pictures(),
                                        bool asks_for_key = false,
                                        const QString& images_view_file = {});

// Replies of a small account, for scripting the server in window tests.
namespace sample {
Json account();
Json folders(); // Urlaub (7), Screenshots (8), Leer (9)
Json image(int id, int folder_id);
Json images(const Json& records);
void script_start(ScriptedServer& server, const Json& images_reply = images(Json::array()));
} // namespace sample
