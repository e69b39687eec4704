#pragma once

#include "service/image_record.h"
#include "service/link_fetcher.h"

#include <QImage>
#include <QWidget>

#include <optional>

class QLabel;
class PreviewLoader;

// The larger look at one listed image, in a window of its own: the picture fitted to the window
// (made for the screen, at most helper::MAX_PICTURE_SIZE pixels on its longer side), or, while it
// is made or where it cannot be, a line that says so inside the window. Left and Right (Up and
// Down alike) ask for the image before or after it in the list, Escape closes it; closing ends a
// load on its way. The window is named "Vorschau", its picture "Bild: " and the image's name, and
// its line is named by its text.
class ImagePreview : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImagePreview)

public:
    ImagePreview(LinkFetcher::Limits fetch, QWidget* parent = nullptr);

    // Shows image: its name in the title and loads its picture.
    void show_image(const ImageRecord& image);
    // The image shown; none before the first.
    const std::optional<ImageRecord>& image() const { return shown; }
    // The picture shown, null while there is none.
    const QImage& picture() const { return full_picture; }
    // What the window says instead of a picture; empty while it shows one.
    QString message() const;

Q_SIGNALS:
    // The user asked for the image step places further in the list: -1 or 1.
    void step_requested(int step);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The longest side the picture is made with for the screen the window is on.
    int picture_size() const;
    void picture_ready(const QString& link, const QImage& picture);
    void load_failed(const QString& link, const QString& reason);
    void show_message(const QString& text);
    // Scales the picture to the room the window gives it.
    void fit_picture();

    PreviewLoader* loader = nullptr;
    QLabel* picture_label = nullptr;
    QLabel* message_label = nullptr;
    std::optional<ImageRecord> shown;
    QImage full_picture;
};
