#include "records/FaultRecordList.h"

#include "core/Log.h"
#include "records/RecordFormat.h"

#include <QElapsedTimer>
#include <QFile>
#include <cstring>
#include <limits>

FaultRecordList FaultRecordList::fromBytes(QByteArray bytes)
{
    FaultRecordList list;
    list.bytes_ = std::move(bytes);
    const char *const data = list.bytes_.constData();
    const qint64 size = list.bytes_.size();
    // A rough count keeps the index vectors from growing step by step on large files.
    list.starts_.reserve(size_t(size / 64 + 1));
    list.lengths_.reserve(size_t(size / 64 + 1));
    list.months_.reserve(size_t(size / 64 + 1));

    const auto addLine = [&list, data](qint64 start, qint64 end) {
        // Lines longer than 4 GiB cannot occur in a file this program reads whole.
        list.starts_.push_back(start);
        const quint32 length =
            quint32(std::min<qint64>(end - start, std::numeric_limits<quint32>::max()));
        list.lengths_.push_back(length);
        list.months_.push_back(RecordMonth(QByteArrayView(data + start, length)));
    };

    qint64 start = 0;
    while (start < size) {
        const void *lf = std::memchr(data + start, '\n', size_t(size - start));
        const qint64 lfPos = lf ? static_cast<const char *>(lf) - data : size;
        qint64 lineStart = start;
        bool lfConsumed = false;
        // Lone CRs before the LF end lines of their own; a CR right before it makes CR LF.
        while (const void *cr = std::memchr(data + lineStart, '\r', size_t(lfPos - lineStart))) {
            const qint64 crPos = static_cast<const char *>(cr) - data;
            addLine(lineStart, crPos);
            lineStart = crPos + 1;
            if (lf && lineStart == lfPos) {
                lfConsumed = true;
                break;
            }
        }
        if (!lfConsumed && (lineStart < lfPos || lf))
            addLine(lineStart, lfPos);
        start = lfPos + 1;
    }
    list.starts_.shrink_to_fit();
    list.lengths_.shrink_to_fit();
    list.months_.shrink_to_fit();
    return list;
}

Result<FaultRecordsPtr> LoadYearFile(const QString &path)
{
    QElapsedTimer clock;
    clock.start();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcRecords) << "cannot open" << path << ":" << file.errorString();
        return Failed{0, file.errorString()};
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        qCWarning(lcRecords) << "cannot read" << path << ":" << file.errorString();
        return Failed{0, file.errorString()};
    }
    const qsizetype size = bytes.size();
    auto records =
        std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(std::move(bytes)));
    qCInfo(lcRecords) << "loaded" << records->size() << "records," << size << "bytes, from" << path
                      << "in" << clock.elapsed() << "ms";
    return FaultRecordsPtr(std::move(records));
}
