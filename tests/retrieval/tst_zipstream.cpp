// Inflating a year archive while it arrives: the archives that archivers write are taken on the
// fly or handed back whole, every damaged one is handed back (so the usual unpacking gives its
// usual message), and what is taken on the fly equals what the usual unpacking writes.
#include "ZipMaker.h"
#include "records/FaultRecordList.h"
#include "retrieval/StreamedYear.h"
#include "retrieval/Unzip.h"
#include "retrieval/ZipStream.h"
#include "tools/gendata/YearDataGenerator.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <thread>

Q_DECLARE_METATYPE(ZipStream::State)

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

class TestZipStream : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void archives_data();
    void archives();
    void streamedYear_data();
    void streamedYear();

private:
    QTemporaryDir dir_;
    QByteArray year_;
    // A year of many pieces for the indexing thread, and its archive (libzip).
    QByteArray bigYear_;
    QByteArray bigArchive_;
};

void TestZipStream::initTestCase()
{
    QVERIFY(dir_.isValid());
    YearDataGenerator generator(YearDataOptions{2009, 500, 3, 0.02});
    while (!generator.atEnd())
        generator.appendNext(year_);
    QVERIFY(writeAll(dir_.filePath("2009net.dat"), year_));
    YearDataGenerator big(YearDataOptions{2009, 60000, 5, 0.02});
    while (!big.atEnd())
        big.appendNext(bigYear_);
    // Far more than the pieces that may wait between the threads, and no whole number of them.
    QVERIFY(bigYear_.size() > 2 * StreamedYear::Pieces * StreamedYear::PieceBytes);
    QVERIFY(bigYear_.size() % StreamedYear::PieceBytes != 0);
    const QString archive = dir_.filePath("big.zip");
    QVERIFY(writeZip(archive, {{"2009net.dat", bigYear_}}));
    bigArchive_ = readAll(archive);
}

void TestZipStream::archives_data()
{
    QTest::addColumn<QString>("form");
    QTest::addColumn<QString>("damage");
    QTest::addColumn<ZipStream::State>("expected");
    using S = ZipStream::State;

    // Taken on the fly: a deflated member stated in its header, one member, nothing after.
    QTest::newRow("Python zipfile") << "zipfile"
                                    << "" << S::Done;
    QTest::newRow("Info-ZIP zip") << "zip"
                                  << "" << S::Done;
    QTest::newRow("libzip") << "libzip"
                            << "" << S::Done;
    QTest::newRow("with an archive comment") << "zipfile-comment"
                                             << "" << S::Done;
    QTest::newRow("member in a folder") << "libzip-folder"
                                        << "" << S::Done;
    QTest::newRow("zip64 extra field, sizes stated") << "zipfile-zip64"
                                                     << "" << S::Done;
    // Other forms: the archive is unpacked whole as before.
    QTest::newRow("data descriptor") << "zipfile-stream"
                                     << "" << S::FallBack;
    QTest::newRow("stored") << "libzip-stored"
                            << "" << S::FallBack;
    QTest::newRow("two members") << "libzip-two"
                                 << "" << S::FallBack;
    QTest::newRow("another member name") << "libzip-other"
                                         << "" << S::FallBack;
    QTest::newRow("symbolic link") << "libzip-symlink"
                                   << "" << S::FallBack;
    // Damaged archives are handed back: the usual unpacking fails with its message (or, for a
    // wrong stated size or bytes after the end, which libzip forgives, unpacks them as before).
    QTest::newRow("cut in the header") << "zipfile"
                                       << "cut:20" << S::FallBack;
    QTest::newRow("cut in the member") << "zipfile"
                                       << "cut:50%" << S::FallBack;
    QTest::newRow("cut before the central directory") << "zipfile"
                                                      << "cut:central" << S::FallBack;
    QTest::newRow("cut in the end record") << "zipfile"
                                           << "cut:-5" << S::FallBack;
    QTest::newRow("CRC flipped") << "zipfile"
                                 << "crc" << S::FallBack;
    QTest::newRow("byte flipped in the last kilobyte of data") << "zipfile"
                                                               << "data" << S::FallBack;
    QTest::newRow("stated size smaller") << "zipfile"
                                         << "size" << S::FallBack;
    QTest::newRow("central directory names another member") << "zipfile"
                                                            << "central-name" << S::FallBack;
    // The usual unpacking requires the central entry to repeat the local header exactly.
    QTest::newRow("central directory gives another time") << "zipfile"
                                                          << "central-time" << S::FallBack;
    QTest::newRow("bytes after the end record") << "zipfile"
                                                << "trailing" << S::FallBack;
    // An archive bomb that states its size is left to the usual unpacking, which stops at the cap.
    QTest::newRow("stated beyond the cap") << "zipfile"
                                           << "cap" << S::FallBack;
}

void TestZipStream::archives()
{
    QFETCH(QString, form);
    QFETCH(QString, damage);
    QFETCH(ZipStream::State, expected);

    const QString archive = dir_.filePath("2009net.dat.zip");
    QFile::remove(archive);
    if (form.startsWith("libzip")) {
        QList<ZipMember> members{{"2009net.dat", year_}};
        if (form == "libzip-stored")
            members[0].store = true;
        else if (form == "libzip-two")
            members.append(ZipMember{"readme.txt", "hello"});
        else if (form == "libzip-other")
            members[0].name = "2010net.dat";
        else if (form == "libzip-folder")
            members[0].name = "data/2009net.dat";
        else if (form == "libzip-symlink")
            members[0] = ZipMember{"2009net.dat", "/etc/passwd", true};
        QVERIFY(writeZip(archive, members));
    } else {
        QProcess python;
        python.setProcessChannelMode(QProcess::ForwardedChannels);
        python.start("/usr/bin/python3", {KELMORA_SOURCE_DIR "/tests/retrieval/make_archive.py",
                                          form, dir_.filePath("2009net.dat"), archive});
        QVERIFY(python.waitForFinished(60000));
        QCOMPARE(python.exitCode(), 0);
    }
    QByteArray bytes = readAll(archive);
    QVERIFY(bytes.size() > 100);
    const qsizetype central = bytes.lastIndexOf("PK\x01\x02");
    const qsizetype end = bytes.lastIndexOf("PK\x05\x06");
    qint64 cap = DefaultUnzipCap;
    if (damage == "cut:20")
        bytes.truncate(20);
    else if (damage == "cut:50%")
        bytes.truncate(bytes.size() / 2);
    else if (damage == "cut:central")
        bytes.truncate(central);
    else if (damage == "cut:-5")
        bytes.chop(5);
    else if (damage == "crc")
        bytes[14] = char(bytes[14] ^ 0x01), bytes[central + 16] = char(bytes[central + 16] ^ 0x01);
    else if (damage == "data")
        bytes[central - 500] = char(bytes[central - 500] ^ 0x20);
    else if (damage == "size")
        bytes[22] = char(bytes[22] - 1), bytes[central + 24] = char(bytes[central + 24] - 1);
    else if (damage == "central-time")
        bytes[central + 12] = char(bytes[central + 12] ^ 0x01);
    else if (damage == "central-name")
        bytes[central + 46] = 'x';
    else if (damage == "trailing")
        bytes += "junk";
    else if (damage == "cap")
        cap = year_.size() - 1;
    QVERIFY(end > central || damage.startsWith("cut"));
    QVERIFY(writeAll(archive, bytes));

    // Fed in pieces of one byte, of a few kilobytes and whole: the same verdict and bytes.
    for (const qsizetype piece : {qsizetype(1), qsizetype(4000), bytes.size()}) {
        QByteArray inflated;
        FaultRecordBuilder builder;
        ZipStream stream("2009net.dat", cap, [&](QByteArrayView out) {
            inflated.append(out);
            builder.append(out);
        });
        for (qsizetype at = 0; at < bytes.size() && stream.state() != ZipStream::State::FallBack;
             at += piece)
            stream.feed(QByteArrayView(bytes).sliced(at, qMin(piece, bytes.size() - at)));
        QCOMPARE(stream.finish(), expected);
        if (expected == ZipStream::State::Done) {
            QCOMPARE(stream.memberSize(), year_.size());
            QCOMPARE(inflated, year_);
            QCOMPARE(builder.finish().size(), FaultRecordList::fromBytes(year_).size());
        }
    }

    // The usual unpacking agrees: what is taken on the fly it unpacks to the same bytes, and each
    // damaged archive fails there too (so the user sees its message).
    const QString target = dir_.filePath("out");
    QDir(target).removeRecursively();
    QVERIFY(QDir().mkpath(target));
    const Result<> unzipped = Unzip(archive, target, cap);
    if (expected == ZipStream::State::Done) {
        QVERIFY2(unzipped.ok(), qPrintable(unzipped.why()));
        QCOMPARE(readAll(target + "/2009net.dat"), year_);
    } else if (!damage.isEmpty() && damage != "trailing" && damage != "size") {
        QVERIFY(!unzipped.ok());
    }
}

// The year inflated on the caller's thread and indexed on the stream's own: whatever the pieces
// the download comes in, the year equals the usual load of the inflated bytes; a damaged end, too
// little memory or a cancel while both threads are at work abandon the stream at once, and
// nothing is handed over.
void TestZipStream::streamedYear_data()
{
    QTest::addColumn<qsizetype>("piece");
    QTest::addColumn<QString>("trouble");
    QTest::newRow("pieces of 1 KiB") << qsizetype(1024) << "";
    QTest::newRow("pieces of 512 KiB, as curl hands them") << qsizetype(512 * 1024) << "";
    QTest::newRow("whole") << qsizetype(-1) << "";
    QTest::newRow("byte flipped in the last kilobyte of data") << qsizetype(16384) << "data";
    // Only the CRC of the inflated bytes, computed by the indexing thread, tells this one.
    QTest::newRow("CRC flipped") << qsizetype(16384) << "crc";
    QTest::newRow("cut before the central directory") << qsizetype(16384) << "cut";
    QTest::newRow("memory for less than the year") << qsizetype(16384) << "memory";
    QTest::newRow("cancel at half the archive") << qsizetype(16384) << "cancel";
    QTest::newRow("dropped at half the archive") << qsizetype(16384) << "drop";
}

void TestZipStream::streamedYear()
{
    QFETCH(qsizetype, piece);
    QFETCH(QString, trouble);
    QByteArray bytes = bigArchive_;
    const qsizetype central = bytes.lastIndexOf("PK\x01\x02");
    QVERIFY(central > 0);
    if (trouble == "data")
        bytes[central - 500] = char(bytes[central - 500] ^ 0x20);
    else if (trouble == "crc")
        bytes[14] = char(bytes[14] ^ 0x01), bytes[central + 16] = char(bytes[central + 16] ^ 0x01);
    else if (trouble == "cut")
        bytes.truncate(central);
    if (piece < 0)
        piece = bytes.size();
    std::atomic<bool> cancel{false};
    const qint64 memory = trouble == "memory" ? bigYear_.size() : 0;
    auto stream = std::make_unique<StreamedYear>("2009net.dat", DefaultUnzipCap, &cancel, memory);
    QElapsedTimer clock;
    qint64 cancelToAbandonedMs = -1;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        if (at >= bytes.size() / 2 && (trouble == "cancel" || trouble == "drop")) {
            // The indexing thread has pieces in hand: the first half's pieces were queued.
            QVERIFY(stream->inflatedBytes() > StreamedYear::Pieces * StreamedYear::PieceBytes);
            if (trouble == "drop") {
                stream.reset(); // the destructor stops the indexing thread mid-year
                return;
            }
            // Set from another thread, as the window's cancel is.
            std::thread([&cancel] { cancel.store(true); }).join();
            clock.start();
        }
        stream->feed(QByteArrayView(bytes).sliced(at, qMin(piece, bytes.size() - at)));
        if (clock.isValid() && cancelToAbandonedMs < 0) {
            QVERIFY(stream->abandoned());
            cancelToAbandonedMs = clock.elapsed();
        }
    }
    const FaultRecordsPtr records = stream->finish();
    if (!trouble.isEmpty()) {
        QVERIFY(!records);
        QVERIFY(stream->abandoned());
        if (trouble == "cancel")
            QVERIFY2(cancelToAbandonedMs < 200, qPrintable(QString::number(cancelToAbandonedMs)));
        return;
    }
    QVERIFY(records);
    const FaultRecordList expected = FaultRecordList::fromBytes(bigYear_);
    QVERIFY(records->bytes() == QByteArrayView(bigYear_));
    QCOMPARE(records->size(), expected.size());
    for (const qsizetype i : {qsizetype(0), expected.size() / 2, expected.size() - 1}) {
        QCOMPARE(records->at(i), expected.at(i));
        QCOMPARE(records->month(i), expected.month(i));
    }
}

QTEST_GUILESS_MAIN(TestZipStream)
#include "tst_zipstream.moc"
