#pragma once

#include <QString>
#include <QtGlobal>

// Watches the toolkit's start on a display while it lives: where the toolkit would abort because
// the display does not answer, the German message is written to standard error instead and the
// program ends with status 1. The toolkit's own lines about its platform are held back meanwhile
// and passed on once the start has succeeded. One at a time, on the main thread.
class PlatformGuard {
public:
    explicit PlatformGuard(QString message);
    ~PlatformGuard();
    PlatformGuard(const PlatformGuard&) = delete;
    PlatformGuard& operator=(const PlatformGuard&) = delete;

private:
    QtMessageHandler previous = nullptr;
};
