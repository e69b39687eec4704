#include "helper_program.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <csignal>
#include <mutex>

namespace {

// Function-local, so that tests may set the path from their own static initialisers.
struct ChosenPath {
    std::mutex mutex;
    std::string path;
};

ChosenPath& chosen_converter_path() {
    static ChosenPath chosen;
    return chosen;
}

std::string trimmed(std::string text) {
    const auto end = text.find_last_not_of(" \t\r\n");
    text.erase(end == std::string::npos ? 0 : end + 1);
    return text;
}

} // namespace

std::string converter_path() {
    {
        ChosenPath& chosen = chosen_converter_path();
        const std::lock_guard lock(chosen.mutex);
        if (!chosen.path.empty())
            return chosen.path;
    }
    // The real path: a link to the program in another folder still finds its helper.
    const QString dir = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
    return QFile::encodeName(dir).toStdString() + "/" + helper::PROGRAM_NAME;
}

void set_converter_path(const std::string& path) {
    ChosenPath& chosen = chosen_converter_path();
    const std::lock_guard lock(chosen.mutex);
    chosen.path = path;
}

std::string helper_failure_message(const ChildOutcome& outcome, const std::string& program,
                                   const ConversionLimits& limits) {
    if (outcome.stopped)
        return CONVERSION_CANCELLED;
    if (outcome.timed_out)
        return helper::LIMIT_MESSAGE;
    const std::string output = trimmed(outcome.error_output);
    if (outcome.exited) {
        switch (outcome.exit_code) {
        case helper::LIMIT:
            return helper::LIMIT_MESSAGE;
        case helper::USAGE:
            return "Die Bildumwandlung wurde falsch aufgerufen: " + program;
        case EXEC_FAILED:
            return "Die Bildumwandlung konnte nicht gestartet werden: " + program;
        case helper::FAILED:
            if (!output.empty())
                return output;
            break;
        default:
            break;
        }
        return "Die Bildumwandlung ist fehlgeschlagen (Status " +
               std::to_string(outcome.exit_code) + ").";
    }
    // A signal ends the helper when it reaches a limit: the processor time (SIGXCPU, then SIGKILL
    // at the hard limit a second later), its own alarm at the wall time (SIGALRM), or GLib's abort
    // when an allocation fails beyond the memory limit (it says so first). SIGXCPU is the limit's
    // own signal: on a busy machine the time counted at the end can fall short of the limit the
    // kernel enforced. A SIGKILL or SIGALRM from anyone else is told apart by the time the helper
    // had used.
    switch (outcome.term_signal) {
    case SIGXCPU:
        return helper::LIMIT_MESSAGE;
    case SIGKILL:
        if (outcome.cpu_seconds >= limits.cpu_seconds - 0.5)
            return helper::LIMIT_MESSAGE;
        break;
    case SIGALRM:
        if (outcome.wall_seconds >= limits.wall_seconds - 0.5)
            return helper::LIMIT_MESSAGE;
        break;
    case SIGABRT:
        if (output.find("alloc") != std::string::npos || output.find("memory") != std::string::npos)
            return helper::LIMIT_MESSAGE;
        [[fallthrough]];
    case SIGSEGV:
    case SIGBUS:
    case SIGILL:
    case SIGFPE:
    case SIGSYS:
        return "Die Bildumwandlung ist unerwartet abgebrochen (Signal " +
               std::to_string(outcome.term_signal) + "). Die Datei ist vermutlich beschädigt.";
    default:
        break;
    }
    return "Die Bildumwandlung wurde von außen beendet (Signal " +
           std::to_string(outcome.term_signal) + ").";
}
