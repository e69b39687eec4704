#pragma once

#include "service/image_record.h"

#include <QListWidget>

#include <optional>
#include <vector>

// The image record a list item carries; none for an item that says something about the list
// ("Keine Bilder vorhanden.", "Bilder werden geladen...").
std::optional<ImageRecord> image_record(const QListWidgetItem* item);

// The list of a folder's images. It says when the user has gone to its end, asks for the menu of
// an image by mouse and keyboard, and lets an image be dragged out as its link: a URL and the same
// text, never anything else, so that it drops into a browser, a chat or an editor as the link.
class ImageList : public QListWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageList)

public:
    explicit ImageList(QWidget* parent = nullptr);

    // What the user sees of the list: the ids of the images in sight, from the top, the row at the
    // top, and the id of the current image.
    struct Place {
        std::vector<Json> in_sight;
        int top_row = -1;
        std::optional<Json> current;
    };
    Place place() const;
    // Shows place again as far as its images are listed now: the current image becomes current
    // again, and the first of the images in sight that is still listed goes to the top. Returns
    // whether both were found. last: nothing more is coming; where none of the images in sight is
    // left, the row that was at the top goes there.
    bool restore(const Place& place, bool last);

    // The drag of items: the link of the image as a URL and as text, where the image has an http
    // or https link; nothing otherwise.
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;

Q_SIGNALS:
    // The user went to the end of the list, or on beyond it: the wheel or the scroll bar at the
    // end, End, Page Down, or arrow down onto or on the last image.
    void end_reached();
    // The menu of the image of item, at position (global), by a right click, the Menu key or
    // Shift+F10.
    void menu_requested(QListWidgetItem* item, const QPoint& position);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Copies or links, never moves: a target that takes a move must not take the item away.
    void startDrag(Qt::DropActions supported_actions) override;

private:
    // The last row that shows an image; -1 when none does.
    int last_image_row() const;
    int row_of(const Json& id) const;
    // From the keyboard: the menu of the current image, beside it.
    void request_menu_of_current();
    void request_menu(QListWidgetItem* item, const QPoint& position);
};
