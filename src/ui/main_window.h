#pragma once

#include "app/config.h"

#include <QMainWindow>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QTextEdit;
class DropArea;

// The program's only window. It owns the configuration, the service client, the folder list,
// the running uploads and every widget; each feature's handlers live in a source of their own.
class MainWindow : public QMainWindow {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(MainWindow)

public:
    // Loads the configuration from base_dir; throws with a message text when that fails.
    explicit MainWindow(const QString& base_dir = BASE_DIR(), QWidget* parent = nullptr);
    ~MainWindow() override;

    void log(const QString& text);
    void show_error(const QString& message);

private:
    void build_ui();
    void apply_style();

    Json config;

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
