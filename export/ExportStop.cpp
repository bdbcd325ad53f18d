#include "export/ExportStop.h"

#include "core/Log.h"

#include <QFile>

void ExportStop::request()
{
    const std::lock_guard lock(mutex_);
    requested_.store(true, std::memory_order_relaxed);
    // The writer may still hold the temporary file open; it writes on into a nameless file and
    // then finds the stop before it would put anything in place.
    if (!temporary_.isEmpty() && QFile::exists(temporary_) && !QFile::remove(temporary_))
        qCWarning(lcExport) << "cannot remove the stopped export's" << temporary_;
    if (!committed_.isEmpty() && !QFile::remove(committed_))
        qCWarning(lcExport) << "cannot remove the stopped export's" << committed_;
    temporary_.clear();
    committed_.clear();
}

void ExportStop::setTemporaryFile(const QString &path)
{
    const std::lock_guard lock(mutex_);
    temporary_ = requested() ? QString() : path;
}

bool ExportStop::commit(const QString &target, const std::function<bool()> &putInPlace)
{
    const std::lock_guard lock(mutex_);
    if (requested())
        return false;
    if (!putInPlace())
        return false;
    temporary_.clear();
    committed_ = target;
    return true;
}
