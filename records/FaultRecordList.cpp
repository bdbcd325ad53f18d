#include "records/FaultRecordList.h"

#include "core/Log.h"
#include "records/RecordFormat.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <sys/resource.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// Calls line(start, end) for every non-empty line of data in order; lines end at CR LF, LF or
// CR. Stops early, returning false, when line returns false.
template <typename Line> bool forEachLine(const char *data, qint64 size, Line &&line)
{
    qint64 start = 0;
    while (start < size) {
        const void *lf = std::memchr(data + start, '\n', size_t(size - start));
        const qint64 lfPos = lf ? static_cast<const char *>(lf) - data : size;
        qint64 lineStart = start;
        // Lone CRs before the LF end lines of their own; a CR right before it makes CR LF.
        while (const void *cr = std::memchr(data + lineStart, '\r', size_t(lfPos - lineStart))) {
            const qint64 crPos = static_cast<const char *>(cr) - data;
            if (crPos > lineStart && !line(lineStart, crPos))
                return false;
            lineStart = crPos + 1;
        }
        if (lineStart < lfPos && !line(lineStart, lfPos))
            return false;
        start = lfPos + 1;
    }
    return true;
}

// Lines between two looks at the cancel flag.
constexpr qint64 CancelStride = 1 << 16;
// Bytes read between two looks at the cancel flag.
constexpr qint64 ReadBlock = qint64(8) << 20;

bool cancelled(const std::atomic<bool> *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed);
}

QString quoted(const QString &path)
{
    return QStringLiteral("„") + QFileInfo(path).fileName() + QStringLiteral("“");
}

Failed noMemory(const QString &path, qint64 needed)
{
    return Failed{LoadError::Memory,
                  QStringLiteral("Няма достатъчно памет за зареждане на файла ") + quoted(path) +
                      QStringLiteral(" (нужни са %1 MB).").arg((needed + (1 << 20) - 1) >> 20)};
}

// Asks for the buffer to be backed by huge pages where the kernel leaves that to the program
// (transparent huge pages in "madvise" mode). A year is hundreds of megabytes written once, and
// touching it page by page costs a fault per 4 KiB: under a hypervisor that is most of the time
// spent copying the year into place (0.85 s of faults against 0.02 s of copying for 170 MiB,
// measured by bench_stream_year). Advice only: without it the buffer works the same.
void adviseHugePages(const void *data, qint64 bytes)
{
    constexpr qint64 Worth = qint64(4) << 20;
    if (!data || bytes < Worth)
        return;
    const auto page = quintptr(::sysconf(_SC_PAGESIZE));
    const quintptr begin = (quintptr(data) + page - 1) & ~(page - 1);
    const quintptr end = (quintptr(data) + quintptr(bytes)) & ~(page - 1);
    if (end > begin)
        ::madvise(reinterpret_cast<void *>(begin), end - begin, MADV_HUGEPAGE);
}

// A stretch of a file read into place: [from, to), read up to done; error an errno.
struct ReadRange {
    qint64 from = 0;
    qint64 to = 0;
    qint64 done = 0;
    int error = 0;
};

// Reads range of the file fd into data at the same offsets, in blocks so that a cancel is
// noticed; stops early at the file's end (done then tells how far).
void readRange(int fd, char *data, ReadRange &range, const std::atomic<bool> *cancel)
{
    range.done = range.from;
    while (range.done < range.to && !cancelled(cancel)) {
        const ssize_t n = ::pread(fd, data + range.done,
                                  size_t(std::min(ReadBlock, range.to - range.done)), range.done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            range.error = errno;
            return;
        }
        if (n == 0)
            return;
        range.done += n;
    }
}

// Runs work on a thread of its own, joined with the returned thread (at the latest when it is
// destroyed); at once on the caller's thread when no thread can be had.
std::jthread runBeside(const std::function<void()> &work)
{
    try {
        return std::jthread(work);
    } catch (const std::system_error &) {
        work();
        return {};
    }
}

Failed readFailure(const QString &path, int error)
{
    const QString why = QString::fromLocal8Bit(std::strerror(error));
    qCWarning(lcRecords) << "cannot read" << path << ":" << why;
    return Failed{LoadError::Read, why};
}

template <typename T> void reserveIndex(std::vector<T> &index, qint64 entries)
{
    index.reserve(size_t(entries));
    adviseHugePages(index.data(), qint64(index.capacity() * sizeof(T)));
}

} // namespace

qint64 FaultRecordList::countRecords(QByteArrayView bytes)
{
    qint64 count = 0;
    forEachLine(bytes.data(), bytes.size(), [&count](qint64, qint64) { return ++count, true; });
    return count;
}

FaultRecordList FaultRecordList::fromBytes(QByteArray bytes)
{
    FaultRecordList list;
    list.reserveAll(countRecords(bytes));
    list.bytes_ = std::move(bytes);
    list.indexLines(0, list.bytes_.size());
    return list;
}

void FaultRecordList::reserveAll(qint64 entries)
{
    reserveIndex(starts_, entries);
    reserveIndex(lengths_, entries);
    reserveIndex(months_, entries);
}

std::optional<FaultRecordList> FaultRecordList::fromBytesWithin(QByteArray bytes, qint64 limit,
                                                                const std::atomic<bool> *cancel,
                                                                qint64 *needed)
{
    const qint64 size = bytes.size();
    const auto fits = [size, limit](qint64 entries) {
        return entries <= (limit - size) / IndexBytesPerRecord;
    };
    // The exact count, when the estimate will not do; empty when that does not fit either.
    const auto exactly = [&](QByteArrayView all) -> std::optional<qint64> {
        const qint64 records = countRecords(all);
        if (needed)
            *needed = size + records * IndexBytesPerRecord;
        return fits(records) ? std::optional<qint64>(records) : std::nullopt;
    };
    // The first megabyte's lines tell the year's line length, with room to spare.
    constexpr qint64 Sample = qint64(1) << 20;
    const qint64 sample = std::min(size, Sample);
    qint64 entries = 0;
    if (sample > 0)
        entries = qint64(double(size) / double(sample) *
                         double(countRecords(QByteArrayView(bytes).first(sample))) * 1.1) +
                  16;
    bool exact = false;
    if (sample == size || !fits(entries)) {
        const std::optional<qint64> records = exactly(bytes);
        if (!records)
            return std::nullopt;
        entries = *records;
        exact = true;
    }
    FaultRecordList list;
    list.bytes_ = std::move(bytes);
    list.reserveAll(entries);
    const char *const data = list.bytes_.constData();
    bool tooLarge = false;
    forEachLine(data, size, [&](qint64 start, qint64 end) {
        if (!exact && list.starts_.size() == list.starts_.capacity()) {
            // The later lines are shorter than the first ones: the index is counted now, once.
            const std::optional<qint64> records = exactly(list.bytes_);
            if (!records) {
                tooLarge = true;
                return false;
            }
            list.reserveAll(*records);
            exact = true;
        }
        list.addLine(data, start, end);
        return list.starts_.size() % CancelStride != 0 || !cancelled(cancel);
    });
    if (tooLarge)
        return std::nullopt;
    return list;
}

void FaultRecordList::addLine(const char *data, qint64 start, qint64 end)
{
    // Lines longer than 4 GiB cannot occur in a file this program reads whole.
    const quint32 length =
        quint32(std::min<qint64>(end - start, std::numeric_limits<quint32>::max()));
    starts_.push_back(start);
    lengths_.push_back(length);
    months_.push_back(RecordMonth(QByteArrayView(data + start, length)));
}

void FaultRecordList::indexLines(qint64 from, qint64 to)
{
    const char *const data = bytes_.constData();
    forEachLine(data + from, to - from, [this, data, from](qint64 start, qint64 end) {
        addLine(data, from + start, from + end);
        return true;
    });
}

FaultRecordBuilder::FaultRecordBuilder(qint64 expectedBytes) : expected_(expectedBytes)
{
    if (expectedBytes > 0) {
        list_.bytes_.reserve(qsizetype(expectedBytes));
        adviseHugePages(list_.bytes_.constData(), expectedBytes);
    }
}

void FaultRecordBuilder::append(QByteArrayView piece)
{
    const qint64 before = list_.bytes_.size();
    list_.bytes_.append(piece);
    // Only lines whose LF has arrived are complete: a CR at the end may be the start of a CR LF.
    // The LF is looked for in the new piece only, so a long line costs no repeated search.
    const void *lf = ::memrchr(list_.bytes_.constData() + before, '\n', size_t(piece.size()));
    if (!lf)
        return;
    const qint64 end = static_cast<const char *>(lf) - list_.bytes_.constData() + 1;
    if (!reserved_ && expected_ > 0) {
        // The index sized from the first lines' length, with room to spare; it grows if the
        // year's later lines are shorter.
        reserved_ = true;
        const qint64 lines = std::max<qint64>(
            1, FaultRecordList::countRecords(QByteArrayView(list_.bytes_).first(end)));
        const qint64 estimate = qint64(double(expected_) / double(end) * double(lines) * 1.1) + 16;
        reserveIndex(list_.starts_, estimate);
        reserveIndex(list_.lengths_, estimate);
        reserveIndex(list_.months_, estimate);
    }
    list_.indexLines(indexed_, end);
    indexed_ = end;
}

FaultRecordList FaultRecordBuilder::finish()
{
    list_.indexLines(indexed_, list_.bytes_.size());
    indexed_ = list_.bytes_.size();
    return std::move(list_);
}

qint64 AvailableMemory()
{
    qint64 available = std::numeric_limits<qint64>::max() / 4;
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : meminfo.readAll().split('\n')) {
            if (line.startsWith("MemAvailable:")) {
                bool ok = false;
                const qint64 kib = line.mid(13).trimmed().split(' ').value(0).toLongLong(&ok);
                if (ok)
                    available = kib * 1024;
            }
        }
    }
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
        // The address space in use: the first number of /proc/self/statm, in pages.
        QFile statm(QStringLiteral("/proc/self/statm"));
        qint64 used = 0;
        if (statm.open(QIODevice::ReadOnly))
            used = statm.readAll().split(' ').value(0).toLongLong() * ::sysconf(_SC_PAGESIZE);
        available = std::min<qint64>(available, qint64(limit.rlim_cur) - used);
    }
    return std::max<qint64>(available, 0);
}

Result<FaultRecordsPtr> LoadYearFile(const QString &path, const LoadOptions &options)
{
    QElapsedTimer clock;
    clock.start();
    const Failed cancel{LoadError::Cancelled, QString()};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcRecords) << "cannot open" << path << ":" << file.errorString();
        return Failed{LoadError::Read, file.errorString()};
    }
    const qint64 limit = options.memoryLimit > 0 ? options.memoryLimit : AvailableMemory();
    const qint64 fileSize = file.size();
    if (fileSize > limit) {
        qCWarning(lcRecords) << "no memory for" << path << ":" << fileSize << "bytes, limit"
                             << limit;
        return noMemory(path, fileSize);
    }
    try {
        // Read into one buffer of the file's size, in blocks so that a cancel is noticed; a
        // large file in two halves at once, one on a thread of its own (copying from the page
        // cache is most of a re-read year's time, and the second core is idle otherwise).
        QByteArray bytes(fileSize, Qt::Uninitialized);
        adviseHugePages(bytes.constData(), fileSize);
        const int fd = file.handle();
        char *const data = bytes.data();
        qint64 done = 0;
        const qint64 half = fileSize >= 2 * ReadBlock ? fileSize / 2 / ReadBlock * ReadBlock : 0;
        if (half > 0) {
            ReadRange second{half, fileSize};
            {
                std::jthread helper =
                    runBeside([&] { readRange(fd, data, second, options.cancel); });
                ReadRange first{0, half};
                readRange(fd, data, first, options.cancel);
                if (helper.joinable())
                    helper.join();
                if (first.error == 0 && first.done == half && second.error == 0)
                    done = second.done;
                else if (first.error != 0 || second.error != 0)
                    return readFailure(path, first.error != 0 ? first.error : second.error);
            }
            // A file that came short (it changed meanwhile) is read again from its start below.
        }
        if (done == 0 && !cancelled(options.cancel)) {
            ReadRange whole{0, fileSize};
            readRange(fd, data, whole, options.cancel);
            if (whole.error != 0)
                return readFailure(path, whole.error);
            done = whole.done;
        }
        if (cancelled(options.cancel))
            return cancel;
        bytes.truncate(done);
        file.close();
        // The accept check (a digest of the whole year, for the cache) runs beside the indexing
        // on a thread of its own: each takes about as long as the other, and the second core is
        // idle otherwise. It reads its own reference to the bytes, kept until it has ended (the
        // thread is joined first, also when the indexing throws).
        const QByteArray checked = bytes;
        bool accepted = true;
        std::jthread checker;
        if (options.accept)
            checker = runBeside([&accepted, &checked, &accept = options.accept] {
                // An exception may not leave the thread: a check that cannot be made refuses.
                try {
                    accepted = accept(checked);
                } catch (...) {
                    accepted = false;
                }
            });
        const qsizetype size = bytes.size();
        qint64 needed = 0;
        std::optional<FaultRecordList> indexed =
            FaultRecordList::fromBytesWithin(std::move(bytes), limit, options.cancel, &needed);
        if (checker.joinable())
            checker.join();
        if (!accepted) {
            qCWarning(lcRecords) << "rejected" << path;
            return Failed{LoadError::Rejected,
                          QStringLiteral("Файлът ") + quoted(path) +
                              QStringLiteral(" не е този, който е бил записан.")};
        }
        if (cancelled(options.cancel))
            return cancel;
        if (!indexed) {
            qCWarning(lcRecords) << "no memory for" << path << ":" << needed
                                 << "bytes with the index, limit" << limit;
            return noMemory(path, needed);
        }
        auto loaded = std::make_shared<const FaultRecordList>(std::move(*indexed));
        qCInfo(lcRecords) << "loaded" << loaded->size() << "records," << size << "bytes, from"
                          << path << "in" << clock.elapsed() << "ms";
        return FaultRecordsPtr(std::move(loaded));
    } catch (const std::bad_alloc &) {
        qCWarning(lcRecords) << "out of memory loading" << path;
        return noMemory(path, fileSize);
    }
}
