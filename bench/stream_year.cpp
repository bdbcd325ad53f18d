// The streamed year's own work, without the network: an archive of the generator's year (zipped
// by libzip) held in memory is fed to StreamedYear in the pieces curl hands over, and each stage
// is timed on its own so that the costs can be told apart:
//   inflate     raw inflate of the member into one reused 256 KiB buffer (zlib alone);
//   + CRC       the same with the CRC of the inflated bytes;
//   + copy      the same copying the bytes into one buffer of the year's size (its pages touched),
//               then the same with that buffer backed by huge pages (madvise);
//   index       FaultRecordList::fromBytes of the inflated year (the lines and months);
//   StreamedYear  the whole: feed every piece, then finish (what the fetch's worker does);
// beside `unzip -p ARCHIVE | wc -l` on the same archive file (the peer's inflating half).
//   bench_stream_year [records] [--rounds=N] [--piece=BYTES]     (default 1000000, 3, 16384)
#include "bench/BenchArgs.h"
#include "bench/BenchYearFile.h"
#include "records/FaultRecordList.h"
#include "retrieval/StreamedYear.h"
#include "tools/gendata/YearDataGenerator.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/mman.h>
#include <zlib.h>

namespace {

constexpr qsizetype LocalFixed = 30;

// The member's deflate stream inside the archive (libzip writes no data descriptor).
QByteArrayView memberData(const QByteArray &archive)
{
    const auto u16 = [&](qsizetype at) {
        return quint16(quint8(archive[at]) | quint16(quint8(archive[at + 1])) << 8);
    };
    const auto u32 = [&](qsizetype at) { return quint32(u16(at)) | quint32(u16(at + 2)) << 16; };
    const qsizetype start = LocalFixed + u16(26) + u16(28);
    return QByteArrayView(archive).sliced(start, u32(18));
}

// Inflates data, giving each output piece to take; the inflated size.
qint64 inflateAll(QByteArrayView data, const std::function<void(const char *, qsizetype)> &take)
{
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    QByteArray out(256 * 1024, Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.data()));
    z.avail_in = uInt(data.size());
    qint64 total = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef *>(out.data());
        z.avail_out = uInt(out.size());
        status = inflate(&z, Z_NO_FLUSH);
        const qsizetype produced = out.size() - qsizetype(z.avail_out);
        take(out.constData(), produced);
        total += produced;
    }
    inflateEnd(&z);
    return total;
}

double seconds(const QElapsedTimer &clock)
{
    return double(clock.nsecsElapsed()) / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const BenchArgs args(argc, argv);
    const qint64 records = args.sizes({1000000}).constLast();
    const int rounds = int(args.option("rounds", 3));
    const qsizetype piece = qsizetype(args.option("piece", 16384));
    QTemporaryDir dir;
    const QString data = dir.filePath("2026net.dat"), path = dir.filePath("2026net.dat.zip");
    YearDataOptions options;
    options.year = 2026;
    options.records = records;
    const auto written = YearDataGenerator::writeFile(options, data);
    if (!written.ok)
        return 1;
    if (!zipYearFile(data, path, "2026net.dat"))
        return 1;
    QFile::remove(data);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    const QByteArray archive = file.readAll();
    const QByteArrayView member = memberData(archive);
    std::printf("%lld records: %.1f MiB inflated, %.1f MiB archive, pieces of %lld bytes, best of "
                "%d rounds\n\n",
                records, double(written.bytes) / 1048576, double(archive.size()) / 1048576,
                qint64(piece), rounds);

    struct Row {
        const char *name;
        std::function<bool()> run;
        double best = 1e9;
    };
    std::vector<Row> rows;
    rows.push_back({"inflate (zlib alone)", [&] {
                        return inflateAll(member, [](const char *, qsizetype) {}) == written.bytes;
                    }});
    rows.push_back({"inflate + CRC", [&] {
                        uLong crc = crc32(0, nullptr, 0);
                        inflateAll(member, [&](const char *p, qsizetype n) {
                            crc = crc32(crc, reinterpret_cast<const Bytef *>(p), uInt(n));
                        });
                        return crc != 0;
                    }});
    rows.push_back({"inflate + CRC + copy", [&] {
                        uLong crc = crc32(0, nullptr, 0);
                        QByteArray year;
                        year.reserve(written.bytes);
                        inflateAll(member, [&](const char *p, qsizetype n) {
                            crc = crc32(crc, reinterpret_cast<const Bytef *>(p), uInt(n));
                            year.append(p, n);
                        });
                        return year.size() == written.bytes;
                    }});
    rows.push_back({"inflate + CRC + copy, huge pages", [&] {
                        uLong crc = crc32(0, nullptr, 0);
                        QByteArray year;
                        year.reserve(written.bytes);
                        const auto page = quintptr(4096);
                        const quintptr begin =
                            (quintptr(year.constData()) + page - 1) & ~(page - 1);
                        ::madvise(reinterpret_cast<void *>(begin),
                                  size_t(written.bytes) & ~size_t(page - 1), MADV_HUGEPAGE);
                        inflateAll(member, [&](const char *p, qsizetype n) {
                            crc = crc32(crc, reinterpret_cast<const Bytef *>(p), uInt(n));
                            year.append(p, n);
                        });
                        return year.size() == written.bytes;
                    }});
    QByteArray year;
    inflateAll(member, [&](const char *p, qsizetype n) { year.append(p, n); });
    rows.push_back(
        {"index (fromBytes)", [&] { return FaultRecordList::fromBytes(year).size() == records; }});
    rows.push_back({"StreamedYear (feed + finish)", [&] {
                        StreamedYear stream("2026net.dat", qint64(1) << 40, nullptr);
                        for (qsizetype at = 0; at < archive.size(); at += piece)
                            stream.feed(QByteArrayView(archive).sliced(
                                at, std::min(piece, archive.size() - at)));
                        const FaultRecordsPtr list = stream.finish();
                        return list && list->size() == records;
                    }});
    const QString command = QStringLiteral("unzip -p '%1' | wc -l").arg(path);
    rows.push_back({"peer: unzip -p | wc -l", [&] {
                        QProcess shell;
                        shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
                        return shell.waitForFinished(-1) &&
                               shell.readAllStandardOutput().trimmed().toLongLong() == records;
                    }});
    for (int round = 0; round < rounds; ++round) {
        for (Row &row : rows) {
            QElapsedTimer clock;
            clock.start();
            if (!row.run()) {
                std::fprintf(stderr, "%s: wrong result\n", row.name);
                return 1;
            }
            row.best = std::min(row.best, seconds(clock));
        }
    }
    std::printf("| stage | best s | MiB/s of the year |\n|---|---|---|\n");
    for (const Row &row : rows)
        std::printf("| %s | %.3f | %.0f |\n", row.name, row.best,
                    double(written.bytes) / 1048576 / row.best);
    return 0;
}
