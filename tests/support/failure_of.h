#pragma once

#include <QString>

#include <stdexcept>

// The message of the failure that call ends with; empty when it succeeds.
template <typename Call> QString failure_of(Call call) {
    try {
        call();
    } catch (const std::runtime_error& error) {
        return QString::fromUtf8(error.what());
    }
    return {};
}
