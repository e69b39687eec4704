#pragma once

#include <QString>

#include <chrono>

// While it lives, no other program that takes the lock of the same config.json reads, completes
// or writes that file. The lock is an flock() on ".config.json.lock" beside the file; where the
// folder takes no new file (a read-only program folder), on the folder itself, and where neither
// can be opened, the program goes on without one.
class ConfigLock {
public:
    // Waits at most patience for another program to let go of it, then throws with a German
    // message naming the file.
    explicit ConfigLock(const QString& config_file,
                        std::chrono::milliseconds patience = std::chrono::seconds(10));
    ~ConfigLock();
    ConfigLock(const ConfigLock&) = delete;
    ConfigLock& operator=(const ConfigLock&) = delete;

    static QString lock_file(const QString& config_file);

private:
    int fd = -1;
};
