/*
 * Checks how CallChannel runs blocking calls away from the receiver's thread and brings each
 * result or failure back to it. The tests cover both modes, Queue and Latest, as well as
 * cancelling, a result handler that throws and the end of the channel. Outcomes arrive through the
 * event loop, so the tests wait with QTRY macros, which keep it turning. Outcomes records what
 * arrived, and wait_for_stop stands in for a call that only a stop request can end.
 */
#include "service/call_channel.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;

namespace {

// A call that blocks until it is stopped, as a transfer to a service that never answers does,
// and then fails as the client does.
int wait_for_stop(std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    // The predicate is always false, so only a stop request ends the wait. Waiting with a stop
    // token needs condition_variable_any, as the plain condition_variable has no such overload.
    woken.wait(lock, stop, [] { return false; });
    throw std::runtime_error("Verbindungsfehler: abgebrochen");
}

// What reached the receiver, in order, and on which thread.
struct Outcomes {
    QStringList seen;
    bool all_on_receiver_thread = true;

    // The handlers keep a pointer to this object, so it has to outlive the channel. The tests
    // declare it first for that reason.
    std::function<void(int)> done() {
        return [this](int value) {
            note();
            seen << QString::number(value);
        };
    }
    CallChannel::Failed failed() {
        return [this](const QString& message) {
            note();
            seen << u"failed: "_s + message;
        };
    }
    // Once false the flag stays false, so a single delivery on a wrong thread is not hidden by
    // later correct ones.
    void note() { all_on_receiver_thread &= QThread::currentThread() == qApp->thread(); }
};

} // namespace

class TestCallChannel : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void queuedCallsReportInOrderOnTheReceiversThread() {
        QObject receiver;
        Outcomes outcomes;
        CallChannel channel(receiver, CallChannel::Mode::Queue);
        channel.run<int>([](std::stop_token) { return 1; }, outcomes.done(), outcomes.failed());
        // The lambda only throws, so its return type would be deduced as void without the explicit
        // int. Its failure must not keep the next call from running.
        channel.run<int>([](std::stop_token) -> int { throw std::runtime_error("kaputt"); },
                         outcomes.done(), outcomes.failed());
        channel.run<int>([](std::stop_token) { return 3; }, outcomes.done(), outcomes.failed());
        QVERIFY(channel.busy());
        QTRY_VERIFY(!channel.busy());
        // Compared as soon as busy() turns false, so the channel may call itself idle only after
        // the last outcome was delivered.
        QCOMPARE(outcomes.seen, (QStringList{u"1"_s, u"failed: kaputt"_s, u"3"_s}));
        QVERIFY(outcomes.all_on_receiver_thread);
    }

    void aNewerCallStopsTheOlderAndDropsItsOutcome() {
        QObject receiver;
        Outcomes outcomes;
        CallChannel channel(receiver, CallChannel::Mode::Latest);
        std::atomic_bool older_began = false;
        channel.run<int>(
            [&](std::stop_token stop) {
                older_began = true;
                return wait_for_stop(std::move(stop));
            },
            outcomes.done(), outcomes.failed());
        // The older call has to be running before it is superseded. Otherwise it might be dropped
        // before its start, and stopping a running call would go untested.
        QTRY_VERIFY(older_began);
        // A call superseded before its turn never runs.
        bool skipped_ran = false;
        channel.run<int>(
            [&](std::stop_token) {
                skipped_ran = true;
                return 2;
            },
            outcomes.done(), outcomes.failed());
        channel.run<int>([](std::stop_token) { return 3; }, outcomes.done(), outcomes.failed());
        QTRY_VERIFY(!channel.busy());
        // The stopped call throws, yet neither its failure nor a result of the second call may
        // show up here.
        QCOMPARE(outcomes.seen, QStringList{u"3"_s});
        QVERIFY(!skipped_ran);
    }

    void cancelledCallsReportNothing() {
        QObject receiver;
        Outcomes outcomes;
        CallChannel channel(receiver, CallChannel::Mode::Queue);
        channel.run<int>(wait_for_stop, outcomes.done(), outcomes.failed());
        channel.run<int>([](std::stop_token) { return 2; }, outcomes.done(), outcomes.failed());
        channel.cancel();
        // The channel is idle right after cancel, without a turn of the event loop, and the next
        // line shows that it still takes new calls.
        QVERIFY(!channel.busy());
        channel.run<int>([](std::stop_token) { return 3; }, outcomes.done(), outcomes.failed());
        QTRY_VERIFY(!channel.busy());
        QCOMPARE(outcomes.seen, QStringList{u"3"_s});
    }

    void whatTheReceiverFailsToMakeOfAResultIsReported() {
        QObject receiver;
        QStringList failures;
        CallChannel channel(receiver, CallChannel::Mode::Queue);
        // The call itself succeeds and its result handler throws. The channel has to catch that
        // and pass the text to the failure handler.
        channel.run<int>([](std::stop_token) { return 1; },
                         [](int) { throw std::runtime_error("Antwort unbrauchbar"); },
                         [&](const QString& message) { failures << message; });
        QTRY_COMPARE(failures, QStringList{u"Antwort unbrauchbar"_s});
    }

    void endingTheChannelStopsTheCallThatWaits() {
        QObject receiver;
        Outcomes outcomes;
        QElapsedTimer clock;
        {
            CallChannel channel(receiver, CallChannel::Mode::Queue);
            std::atomic_bool began = false;
            channel.run<int>(
                [&](std::stop_token stop) {
                    began = true;
                    return wait_for_stop(std::move(stop));
                },
                outcomes.done(), outcomes.failed());
            QTRY_VERIFY(began);
            // Started just before the scope closes, so it measures the destructor, which has to
            // stop the waiting call. Without the stop request the call would never return.
            clock.start();
        }
        QVERIFY(clock.elapsed() < 1000);
        // Gives an outcome that might still be queued the chance to arrive. Without this the list
        // would be empty in any case.
        QCoreApplication::processEvents();
        QVERIFY(outcomes.seen.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestCallChannel)
#include "test_call_channel.moc"
