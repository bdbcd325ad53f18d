#include "export/ExportJob.h"

#include "export/ExportStop.h"
#include "export/ExportTarget.h"
#include "export/XlsxSheet.h"

#include <QMetaObject>

ExportJob::ExportJob(QObject *parent) : QObject(parent) {}

ExportJob::~ExportJob()
{
    if (worker_.joinable()) {
        stop();
        worker_.join();
    }
    if (built_)
        ExportSequence::finish(std::move(*built_), ExportHooks());
}

bool ExportJob::start(ExportInput input)
{
    if (running_)
        return false;
    if (worker_.joinable())
        worker_.join(); // ended already: its finished() has been delivered
    running_ = true;
    built_.reset();
    if (!input.stop)
        input.stop = std::make_shared<ExportStop>();
    stop_ = input.stop;
    worker_ = std::thread([this, input = std::move(input)] {
        int last = -1;
        // Each new position once: a million rows give a hundred signals, not a million.
        const auto progress = [this, &last](int percent) {
            if (percent == last)
                return;
            last = percent;
            emit this->progress(percent);
        };
        ExportSequence::Built built = ExportSequence::build(input, progress);
        // The next save dialog opens in the folder of a workbook written whole; the settings
        // file is written here, off the window's thread, before the outcome is reported.
        if (built.result.ok && !built.result.stopped && !input.stop->requested())
            ExportTarget::rememberFolder(XlsxSheet::targetPath(input.fileName));
        {
            const std::lock_guard lock(mutex_);
            built_ = std::make_unique<ExportSequence::Built>(std::move(built));
        }
        // Delivered on the job's thread after the progress signals; dropped if the job is gone.
        QMetaObject::invokeMethod(this, &ExportJob::workerDone, Qt::QueuedConnection);
    });
    return true;
}

void ExportJob::stop()
{
    if (stop_)
        stop_->request();
}

void ExportJob::workerDone()
{
    if (worker_.joinable())
        worker_.join(); // its last statement has run
    running_ = false;
    emit finished();
}

ExportSequence::Built ExportJob::takeBuilt()
{
    const std::lock_guard lock(mutex_);
    if (!built_)
        return {};
    ExportSequence::Built built = std::move(*built_);
    built_.reset();
    // A stop that came after the save removed the file again: the run counts as stopped.
    if (stop_ && stop_->requested() && !built.result.stopped) {
        built.result.stopped = true;
        built.result.ok = false;
    }
    return built;
}
