#pragma once

#include <QObject>
#include <QThread>

#include <functional>

// A thread of its own that runs pieces of blocking work one after the other, in the order they
// were posted, for as long as it lives. What a thread keeps (the client's connection to the
// service) serves every piece.
class WorkThread {
public:
    WorkThread();
    // Waits for the piece that runs and drops those not started: ask the running one to stop
    // first.
    ~WorkThread();
    WorkThread(const WorkThread&) = delete;
    WorkThread& operator=(const WorkThread&) = delete;

    void post(std::function<void()> work);

private:
    QThread thread;
    QObject context;
};
