/*
 * Opens the program's main window against a scripted server and gives tests short ways to its
 * widgets, along with sample replies of the service. A test scripts the replies first, may write a
 * configuration of its own, and then opens the window, which reads the server's address from the
 * configuration file in the harness's directory. The accessors search the live window by object
 * name, type or text, so they need an opened window. What they return belongs to that window and
 * goes with it.
 */
#include "window_harness.h"

#include "service/korvelo_client.h"
#include "ui/german_translations.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

using namespace Qt::Literals::StringLiterals;

// The client is built from the same configuration file that the window gets the path of, so the
// file must be written before this call.
std::unique_ptr<MainWindow> open_window(const QString& dir, ThumbnailSettings pictures,
                                        bool asks_for_key, const QString& images_view_file) {
    Config config = read_config(dir);
    auto client = std::make_shared<const KorveloClient>(config.api_base, config.api_key);
    return std::make_unique<MainWindow>(
        WindowSettings{config.default_folder_id, config.conversion, config.notes,
                       std::move(pictures), config_file(dir), asks_for_key, images_view_file},
        std::move(client));
}

ThumbnailSettings no_pictures() {
    ThumbnailSettings settings;
    settings.enabled = false;
    return settings;
}

// The variable is set for the whole process and is not put back, so later windows use this cache
// directory too.
ThumbnailSettings pictures_off(const QTemporaryDir& dir) {
    qputenv("XDG_CACHE_HOME", QFile::encodeName(dir.filePath(u"cache"_s)));
    return no_pictures();
}

void WindowHarness::write_config(const Json& extra) {
    Json config = {{"api_base", server.api_base()}, {"api_key", "test-key"}};
    // Entries of extra are applied last and replace the defaults: an "api_key" in it takes the
    // place of "test-key".
    for (const auto& [key, value] : extra.items())
        config[key] = value;
    save_json_file(config_file(dir.path()), config);
    config_written = true;
}

// The result of settle() is dropped, so the window is returned even if it is still busy after the
// time-out.
MainWindow& WindowHarness::open() {
    open_at_once();
    settle();
    return *window;
}

MainWindow& WindowHarness::open_at_once() {
    // As the program does at start, so that Qt's own buttons and dialogs read as the user's.
    [[maybe_unused]] static const bool german =
        install_german_translations(*QCoreApplication::instance());
    // A configuration the test wrote itself is kept; otherwise the defaults are written now.
    if (!config_written)
        write_config();
    // The new window is built before the assignment destroys an earlier one, whose reference is
    // then no longer valid.
    window = open_window(dir.path(), pictures, asks_for_key, images_view_file);
    return *window;
}

bool WindowHarness::show_active() const {
    window->show();
    QApplication::setActiveWindow(window.get());
    return QTest::qWaitForWindowActive(window.get());
}

// Waiting processes events, so replies can reach the window meanwhile. False means it was still
// busy at the end.
bool WindowHarness::settle(int timeout_ms) const {
    return QTest::qWaitFor([this] { return !window->busy_with_service(); }, timeout_ms);
}

QLabel* WindowHarness::account_label() const {
    return window->findChild<QLabel*>(u"AccountLabel"_s);
}

QLabel* WindowHarness::status_label() const {
    return window->findChild<QLabel*>(u"StatusLabel"_s);
}

QComboBox* WindowHarness::folder_combo() const {
    return window->findChild<QComboBox*>();
}

// The sidebar and the images box each hold a list of the same type, so the search starts at the
// named container.
QListWidget* WindowHarness::folder_list() const {
    return window->findChild<QWidget*>(u"Sidebar"_s)->findChild<QListWidget*>();
}

QListWidget* WindowHarness::images_list() const {
    return window->findChild<QWidget*>(u"ImagesBox"_s)->findChild<QListWidget*>();
}

QLineEdit* WindowHarness::share_field(int index) const {
    return window->findChild<QWidget*>(u"ResultBox"_s)->findChildren<QLineEdit*>().at(index);
}

// The text must match exactly, including any '&' of a shortcut. Hidden buttons are found as well,
// and the result is null when none matches.
QPushButton* WindowHarness::button(const QString& text) const {
    for (auto* button : window->findChildren<QPushButton*>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// An empty log gives one empty line, not an empty list.
QStringList WindowHarness::log_lines() const {
    return log_text().split(u'\n');
}

QString WindowHarness::log_text() const {
    return window->findChild<QTextEdit*>(u"LogBox"_s)->toPlainText();
}

QStringList WindowHarness::combo_texts(const QComboBox* combo) {
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

QStringList WindowHarness::item_texts(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// The scale multiplies the pixels: an icon size of 64 x 64 at scale 2 gives an image of up to 128
// x 128. The row must exist.
QImage WindowHarness::picture_at(int row, qreal scale) const {
    const QListWidget* list = images_list();
    return list->item(row)->icon().pixmap(list->iconSize(), scale).toImage();
}

ImageRecord WindowHarness::image_at(int row) const {
    return images_list()->item(row)->data(Qt::UserRole).value<ImageRecord>();
}

namespace sample {

Json account() {
    return {{"success", true},
            {"user", {{"id", 1}, {"username", "anna"}}},
            {"api_key", {{"name", "Laptop"}}},
            {"stats", {{"images", 12}, {"folders", 3}, {"storage_mb", 12.5}}}};
}

Json folders() {
    return {{"success", true},
            {"folders",
             {{{"id", 7}, {"name", "Urlaub"}, {"image_count", 2}},
              {{"id", 8}, {"name", "Screenshots"}, {"image_count", 0}},
              {{"id", 9}, {"name", "Leer"}, {"image_count", 0}}}}};
}

// The values follow from the id, so that records can be told apart: id 31 gives "bild31.webp",
// "Foto 31.jpg" and 1031 bytes.
Json image(int id, int folder_id) {
    const std::string name = "bild" + std::to_string(id) + ".webp";
    return {{"id", id},
            {"original_name", "Foto " + std::to_string(id) + ".jpg"},
            {"filename", name},
            {"size_bytes", 1000 + id},
            {"full_url", "https://i.korvelo.de/" + name},
            {"folder_id", folder_id}};
}

// The count is that of the records passed in, while limit and offset are fixed whatever the
// request asks for.
Json images(const Json& records) {
    return {{"success", true},
            {"images", records},
            {"pagination", {{"count", records.size()}, {"limit", 25}, {"offset", 0}}}};
}

// The images reply is scripted for the path alone, so it answers for every folder unless a test
// scripts one folder_id separately.
void script_start(ScriptedServer& server, const Json& images_reply) {
    server.script("GET", "/api/account.php", ScriptedServer::json(account()));
    server.script("GET", "/api/folders.php", ScriptedServer::json(folders()));
    server.script("GET", "/api/images.php", ScriptedServer::json(images_reply));
}

} // namespace sample

void WindowHarness::right_click_image(int row) const {
    QListWidget* list = images_list();
    const QPoint inside = list->visualItemRect(list->item(row)).center();
    QTest::mousePress(list->viewport(), Qt::RightButton, {}, inside);
    // QTest's mouse press does not create a context menu event, so one is sent by hand between
    // press and release. Item positions are in the viewport's coordinates, which is why the
    // viewport receives all three.
    QContextMenuEvent menu_event(QContextMenuEvent::Mouse, inside,
                                 list->viewport()->mapToGlobal(inside));
    QApplication::sendEvent(list->viewport(), &menu_event);
    QTest::mouseRelease(list->viewport(), Qt::RightButton, {}, inside);
}

// Null when no popup is open or when the popup is not a menu, such as the list of a combo box.
QMenu* open_menu() {
    return qobject_cast<QMenu*>(QApplication::activePopupWidget());
}
