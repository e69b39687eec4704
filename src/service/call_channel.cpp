/*
 * Keeps the list of open calls in step with the work on the channel's thread. A call enters the
 * list when it is posted and leaves it when it is cancelled or its outcome arrives. Only an
 * outcome whose call is still listed is handed over, so the list needs no lock.
 */
#include "call_channel.h"

#include "service/failure_text.h"

#include <algorithm>
#include <exception>

struct CallChannel::Call {
    std::stop_source stop;
};

CallChannel::CallChannel(QObject& receiver, Mode mode)
    : receiver(receiver)
    , mode(mode)
    , open(std::make_shared<std::vector<std::shared_ptr<Call>>>()) {}

CallChannel::~CallChannel() {
    cancel();
}

void CallChannel::cancel() {
    for (const auto& call : *open)
        call->stop.request_stop();
    // The queued lambdas share ownership of their calls, so the stop state outlives this.
    open->clear();
}

bool CallChannel::busy() const {
    return !open->empty();
}

void CallChannel::post(Work work, Failed failed) {
    if (mode == Mode::Latest)
        cancel();
    auto call = std::make_shared<Call>();
    open->push_back(call);
    thread.post([receiver = &receiver, open = open, call, work = std::move(work),
                 failed = std::move(failed)] {
        const std::stop_token stop = call->stop.get_token();
        // Superseded before its turn came: it never reaches the service.
        if (stop.stop_requested())
            return;
        std::function<void()> hand_over;
        try {
            hand_over = work(stop);
        } catch (...) {
            hand_over = [failed, message = failure_text(std::current_exception())] {
                failed(message);
            };
        }
        // Stopping may come too late for an outcome already queued: in Latest mode, posting B
        // while A's outcome waits unlists A, and the lookup below then drops it.
        QMetaObject::invokeMethod(
            receiver,
            [open, call, hand_over = std::move(hand_over), failed] {
                const auto found = std::find(open->begin(), open->end(), call);
                if (found == open->end())
                    return;
                // Erased before the handover, so that busy() no longer counts this call there and
                // a callback may post or cancel without invalidating found.
                open->erase(found);
                // What the receiver makes of a result may fail too; it is reported as the call's.
                try {
                    hand_over();
                } catch (...) {
                    failed(failure_text(std::current_exception()));
                }
            },
            Qt::QueuedConnection);
    });
}
