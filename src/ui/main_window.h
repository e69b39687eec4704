#pragma once

#include "desktop/desktop_notifier.h"
#include "desktop/screenshot_portal.h"
#include "service/call_channel.h"
#include "service/folder.h"
#include "service/image_pager.h"
#include "service/upload_receipt.h"
#include "service/work_thread.h"
#include "ui/clipboard_reader.h"
#include "ui/image_list.h"
#include "ui/window_settings.h"
#include "upload/upload_queue.h"
#include "upload/upload_worker.h"

#include <QElapsedTimer>
#include <QMainWindow>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class QBoxLayout;
class QComboBox;
class QFrame;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;
class QShortcut;
class QTextEdit;
class DropArea;
class ImagePreview;
class KorveloClient;
class RegionChooser;
class TrayIcon;
class ThumbnailLoader;
class VerticalScrollArea;

// The program's only window. It owns its settings, the service client, the folder list, the
// running uploads and every widget; each feature's handlers live in a source of their own.
class MainWindow : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    // Starts loading account, folders and the default folder's images, which fill in as they
    // arrive: the window can be shown at once.
    MainWindow(WindowSettings settings, std::shared_ptr<const KorveloClient> client,
               QWidget* parent = nullptr);
    // Closes the screenshot choosers that are open.
    ~MainWindow() override;

    void log(const QString& text);
    // Logs the message and shows it in a box. One box at a time: a message that comes while one
    // is open returns at once and joins the one report that follows it.
    void show_error(const QString& message);
    // Files from the command line or from a later start of the program: the window comes forward
    // and they join the uploads as dropped files do.
    void open_files(const QList<QByteArray>& paths);
    // Says why paths that a later start of the program sent were refused, a line each.
    void refuse_paths(const QStringList& reasons);
    // Uploads the files at these paths (bytes, as the file system has them: from a drop's URLs,
    // the clipboard or the command line), each into the folder chosen now. Drops, the file
    // dialog and pastes all end here.
    void upload_files(const QList<QByteArray>& paths);
    // Takes a screenshot (through the desktop's portal, on X11 without one through the program's
    // own chooser) and uploads it; its link goes onto the clipboard, and a notification says so.
    void take_screenshot();
    // Uploads what the clipboard holds, as Ctrl+V does; each link goes onto the clipboard, and a
    // notification says so. Nothing usable there is said in a box and a notification.
    void upload_clipboard();
    // Whether a call to the service is on its way, or what it brought is still being shown (an
    // error box, the refresh that follows a deletion).
    bool busy_with_service() const;
    // The service refused the key and the user asked to give another: the window has closed, and
    // the program asks for the key and starts over with it.
    bool wants_new_key() const { return new_key_wanted; }
    // The files that are still waiting to go up, for the folders or for a new key: with a new
    // key, the next window uploads them; a window closed before named them as not uploaded.
    const QList<QByteArray>& waiting_files() const { return early_files; }

protected:
    // The screenshot choosers and the preview go with the window: the program ends with it.
    void closeEvent(QCloseEvent* event) override;
    // Watches drags over the whole window, whose files start converting before they are dropped.
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build_ui();
    void apply_style();
    // The height of a row of the images list as the style draws it; the column gives way by it.
    void measure_image_rows();
    // Makes the window as tall as its content needs, within the screen it opens on.
    void fit_to_screen();
    // gap_layouts: those whose vertical gaps shrink; share_rows: each share field's row and label.
    void setup_giving_way(const std::vector<QBoxLayout*>& gap_layouts,
                          const std::vector<std::pair<QBoxLayout*, QLabel*>>& share_rows);
    void setup_shortcuts();
    // Runs operation; a failure is reported once through show_error. Returns whether it succeeded.
    bool run_or_report(const std::function<void()>& operation);

    // Account, folders and images. The calls run on threads of their own; what they bring is
    // shown here as it arrives.
    // The user's refresh (the button, F5): a second one while the first is just starting, as a
    // double click or a held key gives, is the same.
    void load_start_data();
    // Loads account and folders, then lists the images of the folder chosen in the sidebar, or
    // of the default folder; then lists those of then_folder, and runs then. A refresh that
    // starts while another runs takes its place and what was to follow it.
    void refresh(const Json& then_folder = nullptr, std::function<void()> then = {});
    void load_folders(int generation);
    // Fills the folder widgets; a folder the user chose stays chosen while it is listed.
    void show_folders(std::vector<Folder> list);
    void list_chosen_folder(int generation);
    void refresh_failed(int generation, const QString& message);
    // The service has answered, or will not: the texts that said the window was connecting go.
    void end_connecting();
    // Without a chosen folder the images list says how to choose one, and where uploads go.
    void update_folder_hint();
    // The service refused the key: says where to change it; an installed program offers to.
    void key_refused(int generation, const QString& refusal);
    // superseded: the user chose another folder before the refresh's images were listed.
    void finish_refresh(int generation, bool succeeded, bool superseded = false);
    void on_folder_clicked(QListWidgetItem* item);
    // Lists the first page of the images of folder_id; the others follow as the user scrolls.
    // settled runs once they are listed or their load has failed, or, with true, once a newer
    // load has taken its place.
    void load_images(const Json& folder_id, std::function<void(bool superseded)> settled = {});
    // The same for a refresh: where folder_id is the folder listed, it lists as many pages as the
    // user had reached, and what they had scrolled to stays in sight where it is still there.
    void reload_images(const Json& folder_id, std::function<void(bool superseded)> settled = {});
    void list_images(const Json& folder_id, int pages, std::optional<ImageList::Place> place,
                     std::function<void(bool superseded)> settled);
    // Asks for the next page of the folder listed, where there is one and none is on its way.
    void request_image_page();
    void show_image_page(const ImagePager::Request& request, const ImagePage& page);
    void image_page_failed(const ImagePager::Request& request, const QString& message);
    void restore_images_place(bool last);
    void settle_images(int generation);
    // The images list while a page is on its way: an item that says so, alone before the first
    // page and below the images after it, and a busy cursor.
    void show_images_loading(bool loading);

    // Uploads and their share texts.
    // The progress bar and the "Abbrechen" button of the top bar, shown while a round runs.
    void add_round_controls(QHBoxLayout* top_bar);
    // The drop area's files, passed on.
    void handle_dropped_files(const QList<QByteArray>& paths);
    void show_round_progress();
    void on_upload_success(const UploadReceipt& receipt, const QByteArray& path);
    void on_upload_error(const QString& message, const QByteArray& path);
    void report_upload_problem(const QString& message);
    // The end of a round: one refresh, one report of failures, and a notification when the
    // window is not the active one.
    void on_round_finished(const UploadQueue::Outcome& outcome);
    void copy_to_clipboard(const QString& text);
    // Until the first upload the result box shows its title and a line that says what will come,
    // and the images list takes the room of its fields; it opens as soon as a field has a text.
    void close_result_box();
    void open_result_box();

    // Pictures of the listed images, made on worker threads; none when the settings turn them off.
    void setup_pictures();
    // Starts on the pictures of the images listed from first_row on. From the first row, it ends
    // those of the images listed before; from a later one, those above go on.
    void load_pictures(int first_row = 0);
    void show_picture(int row, const QImage& picture);
    void pictures_finished(int failed, int total, const QString& first_failure);
    void forget_picture(const QString& link);

    // Actions on a listed image.
    void copy_image_link_from_list(QListWidgetItem* item);
    void copy_image_link(const ImageRecord& image);
    void open_image_in_browser(const ImageRecord& image);
    // The selected images, or the current one where one or none is selected.
    void delete_selected_image();
    // Asks whether image is to be deleted, and deletes it.
    void delete_image(const ImageRecord& image);
    // Copy, open and delete, for the image of item.
    void show_image_menu(QListWidgetItem* item, const QPoint& position);
    // The delete button does nothing for an image whose deletion is on its way or done.
    void update_delete_button();

    // The view of the images box and several images at once.
    // The button that switches between list and grid, with the view kept from the last start.
    QPushButton* make_view_switch();
    void switch_view(bool grid);
    // Asks for the next page where the list shows its last image: a grid on a tall window holds
    // more than a page.
    void fill_images_view();
    // What an action on item acts on: the selected images where item is one of several selected,
    // otherwise item's image alone.
    std::vector<ImageRecord> images_acted_on(QListWidgetItem* item) const;
    // Copies the links of images, a line each, in their order.
    void copy_image_links(const std::vector<ImageRecord>& images);
    // Deletes images after one question: the one image's question and flow for one, one
    // question for several, one deletion each and one refresh after the last.
    void delete_images(const std::vector<ImageRecord>& images);
    void delete_several(const std::vector<ImageRecord>& images);

    // The larger look at an image, in a window of its own (Space, the menu's "Vorschau"). It
    // closes when another folder is listed: the images it steps through are gone then.
    void show_preview(const ImageRecord& image);
    void preview_current_image();
    // The image step places from the preview's in the list becomes the current one and is shown.
    void step_preview(int step);
    void close_preview();

    // Other ways to pick a file: a dialog (click on the drop area, Ctrl+O) and Ctrl+V.
    void open_file_dialog();
    void paste_from_clipboard();
    // The clipboard's files, or its image saved as one; empty when it holds nothing to upload,
    // none when a failure has been reported.
    std::optional<QList<QByteArray>> clipboard_files();

    // Screenshots and the clipboard's picture, whose links go onto the clipboard.
    void setup_capture();
    void open_region_choosers();
    void close_region_choosers();
    void region_chosen(const QImage& picture);
    void upload_for_link(const QList<QByteArray>& paths);
    // An upload of path ended: where a link was wanted for it, copies that and notifies, or
    // notifies of the failure. Returns whether it was one of those.
    bool link_upload_ended(const QByteArray& path, const UploadReceipt* receipt,
                           const QString& failure = {});
    void report_capture_failure(const QString& message);
    void open_in_browser(const QString& link);

    const WindowSettings settings;
    const std::shared_ptr<const KorveloClient> client;
    std::vector<Folder> folders;
    // Account and folders; the images of a folder; deletions, each of which is sent. Calls still
    // on their way when the window goes are stopped.
    CallChannel start_calls{*this, CallChannel::Mode::Latest};
    CallChannel image_calls{*this, CallChannel::Mode::Latest};
    CallChannel delete_calls{*this, CallChannel::Mode::Queue};
    // The refresh on its way, and what is to follow it.
    struct Refresh {
        int generation = 0;
        bool running = false;
        QElapsedTimer started;
        // The user chose a folder meanwhile: its images are on their way already.
        bool user_chose = false;
        // The folder whose images the refresh listed.
        Json listed;
        Json then_folder;
        std::vector<std::function<void()>> then;
    } refreshing;
    // Until the first refresh has ended, the folder chosen for an upload is not known yet: files
    // wait here.
    bool folders_known = false;
    QList<QByteArray> early_files;
    // The service refused the key and the user is asked what to do: files wait in early_files.
    bool waiting_for_key = false;
    // Whether the service has shown the account once: until then the window is connecting.
    bool account_known = false;
    // The folder of the last file chosen in the file dialog, where the next one opens.
    QString last_file_folder;
    ImagePager image_pages;
    std::function<void(bool)> images_settled;
    // The item that says that a page is on its way, while one is.
    QListWidgetItem* images_loading = nullptr;
    // What the user saw of the list before a refresh, until it is shown again.
    std::optional<ImageList::Place> images_place;
    // Images whose deletion is on its way or done, by id: a second one is never sent.
    std::set<long long> deletions;
    // The round's status text last shown: it is set again only when it changes, so that another
    // text ("Kopiert") stays until the round has news.
    QString round_status;
    // The rounds of uploads. Stopped and waited for when the window goes, before its widgets.
    UploadWorker uploads;
    // Declared after the rounds, whose early conversions it uses.
    ClipboardReader clipboard_reader{uploads.early_conversions()};
    DesktopNotifier notifier;
    ScreenshotPortal portal;
    // The choosers of the program's own screenshot, one per monitor, while they are open.
    std::vector<RegionChooser*> region_choosers;
    // Writes the chosen part of the screen, which for a whole monitor of 8K takes a while, beside
    // the window's thread. Declared after what the window uses, so that it is waited for first.
    WorkThread screenshot_saving;
    // The files whose link goes onto the clipboard once they are uploaded, and how many of the
    // round's were such, which notified each of their own.
    std::set<QByteArray> links_wanted;
    int linked_uploads = 0;
    TrayIcon* tray = nullptr;
    ThumbnailLoader* thumbnails = nullptr;
    ImagePreview* preview = nullptr;

    QLabel* account_label = nullptr;
    QListWidget* folder_list = nullptr;
    QComboBox* folder_combo = nullptr;
    QLabel* status_label = nullptr;
    QProgressBar* round_progress = nullptr;
    QPushButton* stop_button = nullptr;
    QShortcut* stop_shortcut = nullptr;
    DropArea* drop_area = nullptr;
    QFrame* result_box = nullptr;
    // The share fields with their labels and buttons, shown once there is something to share.
    QList<QWidget*> result_parts;
    QLabel* result_hint = nullptr;
    // The height that the images list holds for the closed result box's fields, and what the
    // list gives up of it and of its rows on a short window.
    int result_room = 0;
    struct {
        int room = 0;
        int rows = 0;
    } images_given_up;
    QLineEdit* direct_link = nullptr;
    QLineEdit* bbcode_link = nullptr;
    QLineEdit* html_link = nullptr;
    QLineEdit* markdown_link = nullptr;
    ImageList* images_list = nullptr;
    QPushButton* view_switch = nullptr;
    QPushButton* delete_button = nullptr;
    QTextEdit* log_box = nullptr;
    VerticalScrollArea* content_scroll = nullptr;
    // Whether the log shows its last line, and so keeps showing it.
    bool log_follows = true;
    bool new_key_wanted = false;
    // The messages that came while an error box was open, for the one box that follows it: the
    // first few whole, the rest counted.
    bool error_box_open = false;
    QStringList waiting_errors;
    int more_errors = 0;
    int image_row_height = 0;
};
