/*
 * Runs posted work on its own thread by queueing each piece to a QObject moved there.
 */
#include "work_thread.h"

WorkThread::WorkThread() {
    context.moveToThread(&thread);
    thread.start();
}

WorkThread::~WorkThread() {
    thread.quit();
    thread.wait();
}

void WorkThread::post(std::function<void()> work) {
    QMetaObject::invokeMethod(&context, std::move(work), Qt::QueuedConnection);
}
