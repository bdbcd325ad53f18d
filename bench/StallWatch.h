#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <functional>

// Runs the event loop until done() holds (or limitMs passes) while a 5 ms repeating timer records
// the largest gap between its ticks: the longest stall of the window's thread. The stretch before
// the first tick counts from `since`. A bench's own loop, never the program's.
struct StallWatch {
    double longestMs = 0;
    bool timedOut = false;

    void run(const QElapsedTimer &since, const std::function<bool()> &done, int limitMs = 120000)
    {
        QEventLoop loop;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        tick.setInterval(5);
        qint64 last = since.nsecsElapsed();
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
            const qint64 now = since.nsecsElapsed();
            longestMs = std::max(longestMs, double(now - last) / 1e6);
            last = now;
            if (done())
                loop.quit();
            else if (now / 1000000 > limitMs) {
                timedOut = true;
                loop.quit();
            }
        });
        tick.start();
        loop.exec();
    }

    // The same, timed from now.
    void run(const std::function<bool()> &done, int limitMs = 180000)
    {
        QElapsedTimer since;
        since.start();
        run(since, done, limitMs);
    }

    // Runs the event loop for ms milliseconds.
    void wait(int ms)
    {
        QElapsedTimer clock;
        clock.start();
        run([&] { return clock.elapsed() >= ms; }, ms + 1000);
    }
};
