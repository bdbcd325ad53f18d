#include "records/FaultRecordList.h"

#include "core/Log.h"
#include "records/RecordFormat.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <sys/mman.h>
#include <sys/resource.h>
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
    const qint64 records = countRecords(bytes);
    return fromBytes(std::move(bytes), records);
}

FaultRecordList FaultRecordList::fromBytes(QByteArray bytes, qint64 records,
                                           const std::atomic<bool> *cancel)
{
    FaultRecordList list;
    list.bytes_ = std::move(bytes);
    reserveIndex(list.starts_, records);
    reserveIndex(list.lengths_, records);
    reserveIndex(list.months_, records);
    const char *const data = list.bytes_.constData();
    forEachLine(data, list.bytes_.size(), [&list, data, cancel](qint64 start, qint64 end) {
        list.addLine(data, start, end);
        return list.starts_.size() % CancelStride != 0 || !cancelled(cancel);
    });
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
        // Read into one buffer of the file's size, in blocks so that a cancel is noticed.
        QByteArray bytes(fileSize, Qt::Uninitialized);
        adviseHugePages(bytes.constData(), fileSize);
        qint64 done = 0;
        while (done < fileSize) {
            if (cancelled(options.cancel))
                return cancel;
            const qint64 n = file.read(bytes.data() + done, std::min(ReadBlock, fileSize - done));
            if (n < 0) {
                qCWarning(lcRecords) << "cannot read" << path << ":" << file.errorString();
                return Failed{LoadError::Read, file.errorString()};
            }
            if (n == 0)
                break;
            done += n;
        }
        bytes.truncate(done);
        file.close();
        if (cancelled(options.cancel))
            return cancel;
        if (options.accept && !options.accept(bytes)) {
            qCWarning(lcRecords) << "rejected" << path;
            return Failed{LoadError::Rejected,
                          QStringLiteral("Файлът ") + quoted(path) +
                              QStringLiteral(" не е този, който е бил записан.")};
        }
        // Counting first sizes the index exactly and tells, before it is allocated, whether it
        // fits: a small archive can inflate to hundreds of millions of lines.
        qint64 records = 0;
        if (!forEachLine(bytes.constData(), bytes.size(), [&](qint64, qint64) {
                return ++records % CancelStride != 0 || !cancelled(options.cancel);
            }))
            return cancel;
        const qint64 needed = bytes.size() + records * FaultRecordList::IndexBytesPerRecord;
        if (needed > limit) {
            qCWarning(lcRecords) << "no memory for" << path << ":" << records << "records need"
                                 << needed << "bytes, limit" << limit;
            return noMemory(path, needed);
        }
        if (cancelled(options.cancel))
            return cancel;
        const qsizetype size = bytes.size();
        auto loaded = std::make_shared<const FaultRecordList>(
            FaultRecordList::fromBytes(std::move(bytes), records, options.cancel));
        if (cancelled(options.cancel))
            return cancel;
        qCInfo(lcRecords) << "loaded" << loaded->size() << "records," << size << "bytes, from"
                          << path << "in" << clock.elapsed() << "ms";
        return FaultRecordsPtr(std::move(loaded));
    } catch (const std::bad_alloc &) {
        qCWarning(lcRecords) << "out of memory loading" << path;
        return noMemory(path, fileSize);
    }
}
