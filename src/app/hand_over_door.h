#pragma once

#include "desktop/command_line.h"

#include <QString>

// What became of a start's files or picture job that a running window was asked to take.
enum class HandOver {
    Taken,    // the window answered that it took them: this start ends
    NoWindow, // no window of this configuration runs, or there is no session bus
    NoAnswer, // a window holds the name but did not answer in time
};

// Hands the files of the command line, or its clipboard job, to the window of config_dir that
// runs already, on a QCoreApplication of its own that is gone when this returns: a start that
// only hands its job over connects to no display, which takes a good part of what a QApplication
// costs to start. A screenshot is not handed over here: whether this start can take one at all
// depends on the display it would use.
HandOver hand_over_before_display(const CommandLine& command, const QString& config_dir,
                                  char* program);

// The picture a later start asks the running window to take, as the session bus names it; empty
// for none.
QString capture_name(CommandLine::Capture capture);
