#include "cli/ExportCommand.h"

#include "cli/CommandLine.h"
#include "core/Log.h"
#include "export/ExportFileName.h"
#include "export/ExportSequence.h"
#include "export/XlsxSheet.h"
#include "overview/OverviewSheet.h"
#include "overview/OverviewStats.h"
#include "profiles/ProfileStore.h"
#include "records/MonthNames.h"
#include "records/RecordFilter.h"
#include "records/RecordGridModel.h"
#include "retrieval/FetchPlan.h"
#include "retrieval/Unzip.h"
#include "retrieval/YearCache.h"
#include "retrieval/YearFetch.h"

#include <QCoreApplication>
#include <QDate>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QThread>
#include <curl/curl.h>
#include <optional>

namespace {

using CommandLine::Exit;

// The exit status of a fetch that ended at stage.
Exit exitOf(YearFetch::Stage stage)
{
    switch (stage) {
    case YearFetch::Stage::Done:
        return Exit::Ok;
    case YearFetch::Stage::Connect:
    case YearFetch::Stage::TransferType:
        return Exit::Connect;
    case YearFetch::Stage::Directory:
        return Exit::Directory;
    case YearFetch::Stage::Size:
        return Exit::RemoteFile;
    case YearFetch::Stage::Download:
        return Exit::Download;
    case YearFetch::Stage::Unpack:
        return Exit::Extraction;
    case YearFetch::Stage::Load:
        return Exit::Load;
    }
    return Exit::Load;
}

// The connection named name, or why there is none to use.
Result<Profile> chooseConnection(const QString &profilesPath, const QString &name,
                                 const std::function<void(const QString &)> &say)
{
    if (!QFileInfo(profilesPath).isFile())
        return Failed{0, QStringLiteral("Няма файл с връзки „%1“.").arg(profilesPath)};
    const Result<ProfileStore::Loaded> loaded = ProfileStore::load(profilesPath);
    if (!loaded)
        return Failed{
            0, QStringLiteral("Файлът с връзки „%1“ не може да бъде прочетен.").arg(profilesPath)};
    if (const QString warning = ProfileStore::cutWarning(loaded.value().state); !warning.isEmpty())
        say(warning);
    for (const Profile &profile : loaded.value().profiles) {
        if (profile.name() != name)
            continue;
        // An old connection's file is a workbook of its own, not a year of records.
        if (profile.isOldConnection())
            return Failed{0, QStringLiteral("Връзката „%1“ е стара: от командния ред се "
                                            "експортират само нови връзки.")
                                 .arg(name)};
        return profile;
    }
    return Failed{0, QStringLiteral("Няма връзка с име „%1“ в „%2“.").arg(name, profilesPath)};
}

YearFetch::Outcome fetchWithEvents(FetchPlan plan, const std::function<void(const QString &)> &say);

// Threads of this process, from the kernel's list.
int threadCount()
{
    return int(QDir(QStringLiteral("/proc/self/task"))
                   .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                   .size());
}

// Runs one fetch of plan to its end on the application's event loop, saying each step.
YearFetch::Outcome fetchYear(FetchPlan plan, const std::function<void(const QString &)> &say)
{
    const int threadsBefore = threadCount();
    YearFetch::Outcome result = fetchWithEvents(std::move(plan), say);
    // The fetch's worker has ended its work, but its thread (detached by Qt) may still be
    // releasing its per-thread state, OpenSSL's error queue included. A process that exits in
    // that moment leaves that state behind; wait (briefly) until the thread is gone.
    QDeadlineTimer deadline(2000);
    while (threadCount() > threadsBefore && !deadline.hasExpired())
        QThread::msleep(1);
    return result;
}

YearFetch::Outcome fetchWithEvents(FetchPlan plan, const std::function<void(const QString &)> &say)
{
    YearFetch fetch;
    fetch.setCache(YearCache::defaultRoot(), YearCacheCapSetting());
    YearFetch::Limits limits;
    limits.inflateCap = UnzipCapSetting();
    const QString host = plan.hostName, port = plan.port;
    QObject::connect(&fetch, &YearFetch::stepChanged, [&say, host, port](YearFetch::Step step) {
        say(YearFetch::stepText(step, host, port));
    });
    QObject::connect(&fetch, &YearFetch::transferStarted, [&say](qint64) {
        say(YearFetch::stepText(YearFetch::Step::Download, QString(), QString()));
    });
    YearFetch::Outcome result;
    QObject::connect(&fetch, &YearFetch::finished, [&result](const YearFetch::Outcome &r) {
        result = r;
        QCoreApplication::exit(0);
    });
    fetch.start(std::move(plan), limits);
    QCoreApplication::exec();
    return result;
}

} // namespace

int runExport(const ExportRequest &request, const std::function<void(const QString &)> &say)
{
    // libcurl (and OpenSSL under it) set up on this thread rather than on the fetch's worker:
    // OpenSSL's per-thread state from its one-time set-up is released at exit only for the thread
    // that ran it, and the worker ends before the process does.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const Result<Profile> chosen = chooseConnection(request.profilesPath, request.connection, say);
    if (!chosen) {
        say(chosen.why());
        return Exit::Profiles;
    }
    // The file written is the one the window's export would write for this name.
    const QString fileName = ExportFileName(request.output);
    const QString target = XlsxSheet::targetPath(fileName);
    if (!request.force && QFileInfo::exists(target)) {
        say(QStringLiteral("Файлът „%1“ вече съществува и не е заменен.").arg(target));
        return Exit::OutputFile;
    }

    const QString yearText = QString::number(request.year);
    Result<FetchPlan> plan =
        FetchPlan::make(chosen.value(), false, yearText, request.year,
                        request.month > 0 ? request.month - 1 : 0, QDate::currentDate());
    if (!plan) {
        say(plan.why());
        return Exit::Profiles;
    }
    const YearFetch::Outcome fetched = fetchYear(std::move(plan.value()), say);
    // A server that did not answer while the cache holds the year: the workbook is written
    // from the cache as the window shows it, the message saying so, and the exit status still
    // names the failed step.
    const Exit fetchExit = exitOf(fetched.stage);
    if (!fetched.ok()) {
        say(YearFetch::failureMessage(fetched, yearText));
        if (fetched.source != YearFetch::Source::CacheOffline || !fetched.records)
            return fetchExit;
        say(YearFetch::cacheShownText(fetched.cachedAt));
    }
    const FaultRecordsPtr records =
        fetched.records ? fetched.records : std::make_shared<const FaultRecordList>();

    // The listing of the tree node naming the month (or the year), narrowed by the filter.
    const ListingChoice listing =
        ChooseListing(request.month > 0 ? MonthNames().at(request.month - 1) : yearText, yearText);
    std::vector<quint32> rows =
        ListRecords(*records, listing.wholeYear, listing.wholeYear ? 0 : listing.month);
    const FilterQuery query = FilterQuery::parse(request.filter, request.onlyOpen);
    if (!query.isEmpty())
        rows = RecordFiltering::filter(*records, rows, query).value_or(std::vector<quint32>());
    RecordGridModel grid;
    grid.setListing(records, std::move(rows));

    say(QStringLiteral("Моля почакайте. Данните се експортират."));
    ExportInput input;
    input.title = listing.title + query.titleSuffix();
    input.gridRowCount = grid.gridRowCount();
    input.records = records;
    input.rows = grid.listedRecordIndexes();
    input.fileName = fileName;
    if (request.overview) {
        input.chartSheet = [&grid, title = input.title] {
            return OverviewSheet::build(
                OverviewStats::compute(*grid.records(), grid.listedRecordIndexes())
                    .value_or(OverviewStats()),
                title);
        };
    }
    const ExportResult exported = ExportSequence::run(input, ExportHooks());
    if (!exported.ok) {
        qCWarning(lcExport) << "command-line export failed:" << exported.error;
        say(QStringLiteral("Грешка при екпортирането на данните в Excel."));
        return Exit::Export;
    }
    say(QStringLiteral("Данните експортирани успешно."));
    return fetchExit;
}
