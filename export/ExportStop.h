#pragma once

#include <QString>
#include <atomic>
#include <functional>
#include <mutex>

// Lets another thread stop an export under way so that it leaves no file behind. The writer
// registers the temporary file it writes and puts the finished file in place through commit();
// request() makes every later commit() refuse, removes the temporary file at once and removes a
// file committed already. Thread-safe; request() holds a lock only for a rename or a removal.
class ExportStop {
public:
    bool requested() const { return requested_.load(std::memory_order_relaxed); }
    void request();

    // The file being written; removed by a request while it is registered.
    void setTemporaryFile(const QString &path);
    // Runs putInPlace (a rename of the temporary file onto target) unless a stop was requested;
    // false without running it when one was. A request after a successful commit removes target.
    bool commit(const QString &target, const std::function<bool()> &putInPlace);

private:
    std::atomic<bool> requested_{false};
    std::mutex mutex_;
    QString temporary_;
    QString committed_;
};
