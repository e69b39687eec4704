#pragma once

#include <QString>

// Where the running program finds its conversion helper and keeps its configuration:
// - beside itself: korvelo_convert lies next to the executable (the build folder, scripts/demo,
//   an unpacked folder), and config.json is kept there too;
// - installed: korvelo_convert lies in HELPER_DIR_FROM_EXECUTABLE from the executable's real
//   folder, and config.json is kept per user in user_config_dir(), so the program never writes
//   into its install tree, whoever starts it.
// A program that finds its helper in neither place keeps the first layout.
struct InstallLayout {
    QString helper;     // korvelo_convert
    QString config_dir; // the folder of config.json and config.example.json
    bool per_user = false;
};

// "../libexec/korvelo_gui" for the standard layout: where the install rules put the helper,
// relative to the executable's folder.
extern const char HELPER_DIR_FROM_EXECUTABLE[];

// The folder of the running executable, symbolic links resolved; works before QCoreApplication.
QString executable_dir();

// "korvelo_gui" in the folder the XDG variable names (XDG_CONFIG_HOME, XDG_CACHE_HOME ...), or in
// fallback below the home folder when that variable is unset or, against the XDG rules, not an
// absolute path.
QString user_dir(const char* xdg_variable, const QString& fallback_below_home);

// user_dir() of XDG_CONFIG_HOME, ~/.config by default.
QString user_config_dir();

InstallLayout install_layout(const QString& executable_dir, const QString& user_config_dir);

// Creates dir and any missing parent with mode 0700, since the folder holds the API key; an
// existing folder is left as it is. Throws with a German message naming the folder.
void make_config_dir(const QString& dir);
