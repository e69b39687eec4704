#pragma once

#include "service/folder.h"
#include "service/upload_receipt.h"
#include "ui/desktop_notifier.h"
#include "ui/window_settings.h"
#include "upload/upload_queue.h"
#include "upload/upload_worker.h"

#include <QMainWindow>

#include <memory>
#include <utility>
#include <vector>

class QBoxLayout;
class QComboBox;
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
class KorveloClient;
class ThumbnailLoader;
class VerticalScrollArea;

// The program's only window. It owns its settings, the service client, the folder list, the
// running uploads and every widget; each feature's handlers live in a source of their own.
class MainWindow : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    // Talks to the service before returning (account, folders, the default folder's images).
    MainWindow(WindowSettings settings, std::shared_ptr<const KorveloClient> client,
               QWidget* parent = nullptr);

    void log(const QString& text);
    void show_error(const QString& message);
    // Files from the command line or from a later start of the program: the window comes forward
    // and they join the uploads as dropped files do.
    void open_files(const QList<QByteArray>& paths);
    // Uploads the files at these paths (bytes, as the file system has them: from a drop's URLs,
    // the clipboard or the command line), each into the folder chosen now. Drops, the file
    // dialog and pastes all end here.
    void upload_files(const QList<QByteArray>& paths);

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

    // Account, folders and images.
    void load_start_data();
    void on_folder_clicked(QListWidgetItem* item);
    void load_images(const Json& folder_id);

    // Uploads and their share texts.
    // The progress bar and the "Abbrechen" button of the top bar, shown while a round runs.
    void add_round_controls(QHBoxLayout* top_bar);
    void show_round_progress();
    void on_upload_success(const UploadReceipt& receipt);
    void on_upload_error(const QString& message);
    void report_upload_problem(const QString& message);
    // The end of a round: one refresh, one report of failures, and a notification when the
    // window is not the active one.
    void on_round_finished(const UploadQueue::Outcome& outcome);
    void copy_to_clipboard(const QString& text);

    // Pictures of the listed images, made on worker threads; none when the settings turn them off.
    void setup_pictures();
    // Starts on the pictures of the images listed now and ends those of the ones listed before.
    void load_pictures();
    void show_picture(int row, const QImage& picture);
    void pictures_finished(int failed, int total, const QString& first_failure);
    void forget_picture(const QString& link);

    // Actions on a listed image.
    void copy_image_link_from_list(QListWidgetItem* item);
    void delete_selected_image();

    // Other ways to pick a file: a dialog (click on the drop area, Ctrl+O) and Ctrl+V.
    void open_file_dialog();
    void paste_from_clipboard();

    const WindowSettings settings;
    const std::shared_ptr<const KorveloClient> client;
    std::vector<Folder> folders;
    // The rounds of uploads. Stopped and waited for when the window goes, before its widgets.
    UploadWorker uploads;
    DesktopNotifier notifier;
    ThumbnailLoader* thumbnails = nullptr;

    QLabel* account_label = nullptr;
    QListWidget* folder_list = nullptr;
    QComboBox* folder_combo = nullptr;
    QLabel* status_label = nullptr;
    QProgressBar* round_progress = nullptr;
    QPushButton* stop_button = nullptr;
    QShortcut* stop_shortcut = nullptr;
    DropArea* drop_area = nullptr;
    QLineEdit* direct_link = nullptr;
    QLineEdit* bbcode_link = nullptr;
    QLineEdit* html_link = nullptr;
    QLineEdit* markdown_link = nullptr;
    QListWidget* images_list = nullptr;
    QTextEdit* log_box = nullptr;
    VerticalScrollArea* content_scroll = nullptr;
    int image_row_height = 0;
};
