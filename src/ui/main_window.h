#pragma once

#include "app/config.h"
#include "upload/upload_worker.h"

#include <QMainWindow>
#include <QPointer>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QTextEdit;
class DropArea;
class KorveloClient;

// The program's only window. It owns the configuration, the service client, the folder list,
// the running uploads and every widget; each feature's handlers live in a source of their own.
class MainWindow : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    // Loads the configuration from base_dir and talks to the service before returning;
    // throws with a message text when the configuration cannot be used.
    explicit MainWindow(const QString& base_dir = BASE_DIR(), QWidget* parent = nullptr);
    ~MainWindow() override;

    void log(const QString& text);
    void show_error(const QString& message);

    // Account, folders and images.
    void load_start_data();
    void on_folder_clicked(QListWidgetItem* item);
    void load_images(const Json& folder_id);

    // Uploads and their share texts.
    void handle_dropped_files(const QStringList& files);
    void on_upload_success(const Json& response);
    void on_upload_error(const QString& message);
    void copy_to_clipboard(const QString& text);

    // Actions on a listed image.
    void copy_image_link_from_list(QListWidgetItem* item);
    void delete_selected_image();

    // Other ways to pick a file: a dialog (click on the drop area, Ctrl+O) and Ctrl+V.
    void open_file_dialog();
    void paste_from_clipboard();

private:
    void build_ui();
    void apply_style();
    // Shrinks the window to the screen it opens on, down to its minimum size.
    void fit_to_screen();
    void setup_shortcuts();
    // Runs operation; a failure is reported once through show_error. Returns whether it succeeded.
    bool report_failure(const std::function<void()>& operation);

    Json config;
    std::shared_ptr<const KorveloClient> client;
    ConversionSettings upload_settings;
    Json folders = Json::array();
    // The most recent upload. Every worker is a child of the window, which waits for running
    // ones before it goes; a finished worker deletes itself.
    QPointer<UploadWorker> worker;

    QLabel* account_label = nullptr;
    QListWidget* folder_list = nullptr;
    QComboBox* folder_combo = nullptr;
    QLabel* status_label = nullptr;
    DropArea* drop_area = nullptr;
    QLineEdit* direct_link = nullptr;
    QLineEdit* bbcode_link = nullptr;
    QLineEdit* html_link = nullptr;
    QLineEdit* markdown_link = nullptr;
    QListWidget* images_list = nullptr;
    QTextEdit* log_box = nullptr;
};
