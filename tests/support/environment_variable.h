#pragma once

#include <QByteArray>
#include <QtGlobal>

// Sets or unsets an environment variable for as long as it lives; puts the old value back, or
// unsets it again, when it goes.
class EnvironmentVariable {
public:
    EnvironmentVariable(const char* name, const QByteArray& value, bool set = true)
        : name(name)
        , saved(qgetenv(name))
        , was_set(qEnvironmentVariableIsSet(name)) {
        if (set)
            qputenv(name, value);
        else
            qunsetenv(name);
    }
    ~EnvironmentVariable() {
        if (was_set)
            qputenv(name, saved);
        else
            qunsetenv(name);
    }
    EnvironmentVariable(const EnvironmentVariable&) = delete;
    EnvironmentVariable& operator=(const EnvironmentVariable&) = delete;

private:
    const char* name;
    QByteArray saved;
    bool was_set;
};
