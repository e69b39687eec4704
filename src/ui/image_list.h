#pragma once

#include "service/image_record.h"

#include <QImage>
#include <QListWidget>

#include <optional>
#include <vector>

// The image record a list item carries; none for an item that says something about the list
// ("Keine Bilder vorhanden.", "Bilder werden geladen...").
std::optional<ImageRecord> image_record(const QListWidgetItem* item);

// The list of a folder's images, as a list of rows or as a grid of pictures with their names. It
// says when the user has gone to its end, asks for the menu of an image by mouse and keyboard, and
// lets images be dragged out as their links: URLs and the same text, a link a line, never anything
// else, so that they drop into a browser, a chat or an editor as the links. Several images can be
// selected (Ctrl and Shift with a click or the arrows, Ctrl+A).
class ImageList : public QListWidget {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ImageList)

public:
    explicit ImageList(QWidget* parent = nullptr);

    // The grid shows each picture at GRID_PICTURE_SIDE with the image's name below it, cut with
    // an ellipsis, and the list's text as tooltip and accessible description.
    bool grid() const { return grid_shown; }
    void set_grid(bool grid);
    // The side of the pictures the view shows now: PICTURE_SIDE in the list, GRID_PICTURE_SIDE in
    // the grid.
    int picture_side() const;
    // Whether the last item shows, so that the user can go no further down.
    bool end_in_sight() const;
    // The height a row of the grid takes, its gap included.
    int grid_row_height() const;
    // Whether the list shows pictures at all; the grid always leaves room for them.
    void set_pictures_shown(bool shown);

    // Appends an item for image, with the text of the view shown.
    void add_image(const ImageRecord& image);
    // Shows picture for the image of row, at the side of the view shown, and keeps it for the
    // other view.
    void set_picture(int row, const QImage& picture);
    // The records of the selected images, in the order listed.
    std::vector<ImageRecord> selected_images() const;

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

    // The drag of items: the links of their images as URLs and as text, a link a line, for the
    // images that have an http or https link; nothing where none has.
    QMimeData* mimeData(const QList<QListWidgetItem*>& items) const override;

Q_SIGNALS:
    // The list switched between rows and grid; the height of its rows changed with it.
    void view_changed();
    // The user went to the end of the list, or on beyond it: the wheel or the scroll bar at the
    // end, End, Page Down, or arrow down onto or on the last image.
    void end_reached();
    // The menu of the image of item, at position (global), by a right click, the Menu key or
    // Shift+F10.
    void menu_requested(QListWidgetItem* item, const QPoint& position);

protected:
    // The user's clicks and keys select as the modifiers say; where the program moves the current
    // image (a refresh that shows it again), it is selected alone.
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Copies or links, never moves: a target that takes a move must not take the item away.
    void startDrag(Qt::DropActions supported_actions) override;

private:
    // The size of an image's item in the grid: its picture and a line of its name, padded.
    QSize grid_cell() const;
    // Sets the text, tooltip, size and picture of item as the view shown wants them.
    void apply_view(QListWidgetItem* item) const;
    // The last row that shows an image; -1 when none does.
    int last_image_row() const;
    int row_of(const Json& id) const;
    // From the keyboard: the menu of the current image, beside it.
    void request_menu_of_current();
    void request_menu(QListWidgetItem* item, const QPoint& position);

    bool grid_shown = false;
    bool pictures_shown = false;
    // How deep the handlers of the user's input are.
    int user_input = 0;
};
