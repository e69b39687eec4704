#pragma once

struct CommandLine;
struct InstallLayout;

// korvelo_gui --upload: uploads the files of the command line without any window, on a
// QCoreApplication, so that it needs no display. Links go to standard output, messages to standard
// error. Returns the exit status: 0 when every file went up, 1 otherwise.
int upload_from_command_line(const CommandLine& command, const InstallLayout& layout,
                             char* program);
