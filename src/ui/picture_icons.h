#pragma once

#include <QIcon>
#include <QImage>

// The side of the square a listed image's picture takes, in device-independent pixels, in the list
// and in the grid.
inline constexpr int PICTURE_SIDE = 64;
inline constexpr int GRID_PICTURE_SIDE = 96;

// The icon of a listed image: the picture centred in a transparent square of side, aspect kept,
// shrunk to fit but never enlarged beyond its own size in device-independent pixels. It holds a
// pixmap for a scale factor of 1 and one for 2, so it stays sharp on either screen.
QIcon picture_icon(const QImage& picture, int side = PICTURE_SIDE);

// The neutral square that stands for a picture not (yet) there, in the same sizes.
QIcon placeholder_icon(int side = PICTURE_SIDE);
