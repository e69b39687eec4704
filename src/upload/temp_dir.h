#pragma once

#include <string>
#include <string_view>

// The system's temporary directory, where Qt and GLib look as well: $TMPDIR, else /tmp.
std::string temp_dir();

// Creates a directory readable by its owner alone (0700) in temp_dir(), named prefix followed by a
// part nobody could predict, and returns its path. Throws std::runtime_error with a German message
// when it cannot be made.
std::string make_private_temp_dir(std::string_view prefix);
