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

    // A lock for a program that only reads: any number of readers hold it at once, and only a
    // writer keeps them waiting. After patience the reader goes on without it, never refused: a
    // file is replaced in one step when it is written, so a read sees it whole. A reader creates
    // no lock file.
    struct Shared {};
    ConfigLock(const QString& config_file, Shared,
               std::chrono::milliseconds patience = std::chrono::seconds(2));
    ~ConfigLock();
    ConfigLock(const ConfigLock&) = delete;
    ConfigLock& operator=(const ConfigLock&) = delete;

    static QString lock_file(const QString& config_file);

private:
    // Whether the lock was taken before patience ran out.
    bool take(int operation, std::chrono::milliseconds patience);

    int fd = -1;
};
