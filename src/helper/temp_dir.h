#pragma once

#include <string>
#include <string_view>

// The beginnings of the names of this program's temporary folders: a conversion's WebP, a pasted
// image, an image link's file and its picture.
inline constexpr std::string_view UPLOAD_DIR_PREFIX = "korvelo_gui_upload_";
inline constexpr std::string_view PASTE_DIR_PREFIX = "korvelo_gui_paste_";
inline constexpr std::string_view PICTURE_DIR_PREFIX = "korvelo_gui_thumbnail_";

// The system's temporary directory, where Qt and GLib look as well: $TMPDIR, else /tmp.
std::string temp_dir();

// Creates a directory readable by its owner alone (0700) in temp_dir(), named prefix, this
// process's id, "_" and a part nobody could predict, and returns its path. The process holds a lock
// (flock) on it until remove_private_temp_dir: together with the id, it tells a later start that
// the folder is in use. Throws std::runtime_error with a German message when it cannot be made.
std::string make_private_temp_dir(std::string_view prefix);

// Removes a directory made by make_private_temp_dir once it is empty, and lets go of its lock.
// Returns whether it is gone.
bool remove_private_temp_dir(const std::string& dir);

// Removes what processes of this program left in temp_dir() when they were killed: the folders
// named as make_private_temp_dir names them with one of the prefixes above, which belong to the
// user, whose process runs no more and which no process holds, with the files in them. Everything
// else stays, a folder with a folder in it included. Returns how many it removed.
int remove_stale_temp_dirs();
