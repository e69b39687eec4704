#pragma once

#include "service/work_thread.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

// Runs blocking calls of the service client one after the other on a thread of its own, so that
// the thread of its receiver never waits for the service, and hands each call's outcome to the
// receiver's thread: its result to done, or its failure's message to failed. A call that is
// stopped (by a newer one in Latest mode, by cancel() or by the end of the channel) ends its
// transfer at once, and its outcome is dropped: it never reaches the receiver. The channel must
// end before its receiver does, as a member of it does.
class CallChannel {
public:
    enum class Mode {
        // A new call supersedes the calls before it: they are stopped and their outcomes dropped.
        Latest,
        // Every call runs and reports, in the order in which they were made.
        Queue,
    };
    using Failed = std::function<void(const QString& message)>;

    CallChannel(QObject& receiver, Mode mode);
    // Stops every call and waits for the thread, which the stop frees at once.
    ~CallChannel();
    CallChannel(const CallChannel&) = delete;
    CallChannel& operator=(const CallChannel&) = delete;

    template <class Result>
    void run(std::function<Result(std::stop_token)> call, std::function<void(Result)> done,
             Failed failed) {
        post(
            [call = std::move(call), done = std::move(done)](std::stop_token stop) {
                auto result = std::make_shared<Result>(call(std::move(stop)));
                return std::function<void()>([done, result] { done(std::move(*result)); });
            },
            std::move(failed));
    }

    // Stops every call; none of their outcomes is handed over.
    void cancel();
    // Whether a call runs or waits whose outcome has not been handed over yet.
    bool busy() const;

private:
    struct Call;
    // Runs on the channel's thread; returns what the receiver's thread runs with the result.
    using Work = std::function<std::function<void()>(std::stop_token)>;
    void post(Work work, Failed failed);

    QObject& receiver;
    const Mode mode;
    // The calls whose outcomes are still to be handed over, on the receiver's thread only; shared
    // with the outcomes on their way, which find out there whether they still count.
    std::shared_ptr<std::vector<std::shared_ptr<Call>>> open;
    // Declared last, so that it ends first: its last call may still post to the receiver.
    WorkThread thread;
};
