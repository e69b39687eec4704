/*
 * Shows one image at a time in a separate window, switching between a picture label and a message
 * label that share the layout. show_image() records the image, empties the old picture and starts
 * the loader, whose signals later lead to picture_ready() or load_failed(). Both compare the link
 * they are given with the recorded image before they touch the labels. The picture is kept at the
 * size it was delivered in, and fit_picture() derives the displayed pixmap from it again on each
 * resize of its label.
 */
#include "image_preview.h"

#include "conversion/helper_contract.h"
#include "service/json_util.h"
#include "thumbnails/preview_loader.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// The share of the screen's free room the window takes when it opens.
constexpr double SCREEN_SHARE = 0.8;

} // namespace

ImagePreview::ImagePreview(LinkFetcher::Limits fetch, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , loader(new PreviewLoader(fetch, this)) {
    setAccessibleName(u"Vorschau"_s);
    setWindowTitle(u"Vorschau"_s);
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    picture_label = new QLabel;
    picture_label->setAlignment(Qt::AlignCenter);
    // The picture follows the window's size, never the other way round.
    picture_label->setMinimumSize(1, 1);
    picture_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // Resizes of the label arrive in eventFilter(), which scales the picture anew.
    picture_label->installEventFilter(this);
    message_label = new QLabel;
    message_label->setAlignment(Qt::AlignCenter);
    message_label->setWordWrap(true);
    // A link is shown as it stands, never as markup.
    message_label->setTextFormat(Qt::PlainText);
    message_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Its name is its text, so that a screen reader reads why there is no picture.
    message_label->setAccessibleDescription(u"Meldung der Vorschau"_s);
    layout->addWidget(picture_label, 1);
    layout->addWidget(message_label, 1);
    connect(loader, &PreviewLoader::picture_ready, this, &ImagePreview::picture_ready);
    connect(loader, &PreviewLoader::failed, this, &ImagePreview::load_failed);

    const QScreen* screen = parent != nullptr ? parent->screen() : QGuiApplication::primaryScreen();
    if (screen != nullptr)
        resize((QSizeF(screen->availableGeometry().size()) * SCREEN_SHARE).toSize());
}

void ImagePreview::show_image(const ImageRecord& image) {
    shown = image;
    const QString name = shortened(image.name(u"Bild"_s), DISPLAY_LIMIT);
    setWindowTitle(u"Vorschau – "_s + name);
    picture_label->setAccessibleName(u"Bild: "_s + name);
    full_picture = {};
    picture_label->clear();
    show_message(u"Vorschau wird geladen..."_s);
    loader->load(image.web_link(), picture_size());
}

// isHidden() asks for the label's own state, so the text is returned even while the window itself
// is not on the screen.
QString ImagePreview::message() const {
    return message_label->isHidden() ? QString() : message_label->text();
}

int ImagePreview::picture_size() const {
    const QScreen* shown_on = screen();
    if (shown_on == nullptr)
        return helper::MAX_PICTURE_SIZE;
    const QSize room = shown_on->availableGeometry().size();
    // Device pixels, rounded up: a longer side of 1707 at a ratio of 1.5 gives 2560.5 and so 2561,
    // before the limits apply.
    const double pixels = std::max(room.width(), room.height()) * shown_on->devicePixelRatio();
    return std::clamp(int(std::ceil(pixels)), helper::MIN_THUMBNAIL_SIZE, helper::MAX_PICTURE_SIZE);
}

void ImagePreview::picture_ready(const QString& link, const QImage& picture) {
    // A result for an image the user has already stepped past is dropped, or it would replace the
    // current one.
    if (!shown || link != shown->web_link())
        return;
    full_picture = picture;
    message_label->clear();
    message_label->hide();
    picture_label->show();
    // The label may not have its final size yet; the resize that follows fits the picture once
    // more.
    fit_picture();
}

void ImagePreview::load_failed(const QString& link, const QString& reason) {
    if (!shown || link != shown->web_link())
        return;
    show_message(u"Keine Vorschau möglich.\n\n"_s + reason);
}

void ImagePreview::show_message(const QString& text) {
    picture_label->hide();
    message_label->setText(text);
    message_label->show();
}

void ImagePreview::fit_picture() {
    if (full_picture.isNull())
        return;
    // Scaling is done in device pixels. A label of 400x300 at ratio 2 has room for 800x600, so a
    // 1600x800 picture becomes 800x400 and, with the ratio set on the pixmap, covers 400x200 of
    // the label.
    const qreal ratio = devicePixelRatioF();
    const QSize room = picture_label->size() * ratio;
    // Never larger than it was made: a small image keeps its size.
    QPixmap pixmap = QPixmap::fromImage(
        full_picture.size().boundedTo(room) == full_picture.size()
            ? full_picture
            : full_picture.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(ratio);
    picture_label->setPixmap(pixmap);
}

void ImagePreview::keyPressEvent(QKeyEvent* event) {
    // Arrow keys can arrive with the keypad modifier, as on macOS, so it counts as no modifier
    // here.
    if (event->modifiers() != Qt::NoModifier && event->modifiers() != Qt::KeypadModifier)
        return QWidget::keyPressEvent(event);
    switch (event->key()) {
    case Qt::Key_Escape:
        close();
        break;
    case Qt::Key_Left:
    case Qt::Key_Up:
        Q_EMIT step_requested(-1);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        Q_EMIT step_requested(1);
        break;
    default:
        return QWidget::keyPressEvent(event);
    }
    event->accept();
}

bool ImagePreview::eventFilter(QObject* watched, QEvent* event) {
    // The room the layout gives the picture changes with the window and with the line shown.
    if (watched == picture_label && event->type() == QEvent::Resize)
        fit_picture();
    return QWidget::eventFilter(watched, event);
}

// The recorded image stays set, so image() still returns it after closing.
void ImagePreview::closeEvent(QCloseEvent* event) {
    // Nothing of a closed preview stays in memory or at work.
    loader->cancel();
    full_picture = {};
    picture_label->clear();
    QWidget::closeEvent(event);
}
