#pragma once

#include <QString>

// How the images box shows a folder's images: as rows of text with small pictures, or as a grid of
// larger pictures with their names.
enum class ImagesView { List, Grid };

// Where an installed program keeps the view the user chose, per user:
// "images_view" in user_dir() of XDG_STATE_HOME, ~/.local/state by default.
QString user_images_view_file();

// The view kept in file; the list where file is empty, missing, not a regular file or holds
// anything but a view's name.
ImagesView read_images_view(const QString& file);

// Keeps view in file, making its folder (mode 0700) where it is missing; the file is replaced
// whole, never left half written. Throws std::runtime_error with a German message naming the file.
void save_images_view(const QString& file, ImagesView view);
