#pragma once

#include "export/ExportSequence.h"

#include <QObject>
#include <memory>
#include <mutex>
#include <thread>

// Runs an export's building and save (ExportSequence::build) on a thread of its own and reports
// by signal, so that the calling thread never waits for it. The outcome, with the server still
// open, is taken afterwards with takeBuilt() and finished on the calling thread
// (ExportSequence::finish), where the messages belong. One run at a time.
class ExportJob : public QObject {
    Q_OBJECT
public:
    explicit ExportJob(QObject *parent = nullptr);
    // Stops a run under way and waits for its thread, which sees the stop within a few rows or
    // as soon as the workbook it is packing is written; the server is then told to quit.
    ~ExportJob() override;

    // Starts the export of input on the job's thread; input gets a stop of its own unless it has
    // one.
    // False, doing nothing, while a run is under way (up to its finished()).
    bool start(ExportInput input);
    bool running() const { return running_; }
    // Stops the run under way: it leaves no file (ExportStop) and its outcome is marked stopped.
    void stop();
    // The finished run's outcome and server; empty before finished() or once taken.
    ExportSequence::Built takeBuilt();

signals:
    // The gauge's position, each new value once, queued to the job's thread.
    void progress(int percent);
    // The run has ended (saved, failed or stopped); its outcome waits in takeBuilt().
    void finished();

private:
    void workerDone();

    std::thread worker_;
    std::shared_ptr<ExportStop> stop_;
    bool running_ = false;
    std::mutex mutex_;
    std::unique_ptr<ExportSequence::Built> built_;
};
