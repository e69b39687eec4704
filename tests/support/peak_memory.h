#pragma once

#include "base/sanitizers.h"

#include <QByteArray>
#include <QFile>

// The address sanitizer keeps freed memory in quarantine, so a buffer that grew counts with all its
// earlier sizes: bounds on the peak are this many times as large under it.
#if defined(KORVELO_ADDRESS_SANITIZER)
constexpr double SANITIZER_MEMORY_FACTOR = 3;
#else
constexpr double SANITIZER_MEMORY_FACTOR = 1;
#endif

// The peak resident memory of this process since restart(), read from /proc/self/status. restart()
// resets the kernel's peak mark (by writing 5 to /proc/self/clear_refs), so that each case of a
// test measures its own peak and not that of an earlier one.
class PeakMemory {
public:
    // False when the peak mark could not be reset; growth_mib() then means nothing.
    bool restart() {
        QFile clear(QStringLiteral("/proc/self/clear_refs"));
        const bool reset = clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
        start_kib = field("VmRSS:");
        return reset;
    }

    // How far the peak rose above the resident memory at restart(), in MiB.
    double growth_mib() const { return double(field("VmHWM:") - start_kib) / 1024.0; }
    // The peak resident memory of the whole process since restart(), in MiB.
    double peak_mib() const { return double(field("VmHWM:")) / 1024.0; }

private:
    static qint64 field(const QByteArray& name) {
        QFile status(QStringLiteral("/proc/self/status"));
        if (!status.open(QIODevice::ReadOnly))
            return 0;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(name))
                return line.mid(name.size()).trimmed().split(' ').first().toLongLong();
        return 0;
    }

    qint64 start_kib = 0;
};
