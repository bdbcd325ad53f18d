// Open to a listed grid: a year of 100,000 records fetched from a loopback FTP server (pyftpdlib)
// by the real window on the offscreen platform, from pressing Open until the grid lists rows.
//   bench_download_open [records]
#include "app/Unit1.h"
#include "profiles/PasswordScramble.h"
#include "profiles/ProfileStore.h"
#include "records/RecordGridModel.h"
#include "records/RecordGridView.h"
#include "tests/retrieval/ServerProcess.h"
#include "tests/support/RecordingSeams.h"
#include "tools/gendata/YearDataGenerator.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <zip.h>

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 records = argc > 1 ? QByteArray(argv[1]).toLongLong() : 100000;
    QTemporaryDir root, work;
    QDir().mkpath(root.filePath("new"));
    const QString data = work.filePath("2010net.dat");
    YearDataOptions options;
    options.year = 2010;
    options.records = records;
    if (!YearDataGenerator::writeFile(options, data).ok)
        return 1;
    {
        int error = 0;
        zip_t *zip = zip_open(QFile::encodeName(root.filePath("new/2010net.dat.zip")).constData(),
                              ZIP_CREATE | ZIP_TRUNCATE, &error);
        zip_file_add(zip, "2010net.dat", zip_source_file(zip, QFile::encodeName(data).constData(), 0, -1), 0);
        if (zip_close(zip) != 0)
            return 1;
        QFile::remove(data);
    }
    ServerProcess server;
    const QStringList ready =
        server.start(ServerProcess::python(),
                     {QStringLiteral(KELMORA_SOURCE_DIR "/tests/fixtures/ftp/serve.py"), "--root",
                      root.path(), "--user", "bench:bench"},
                     QString());
    if (ready.isEmpty() || !ready.first().startsWith(QLatin1String("PORT ")))
        return 1;
    const int port = ready.first().mid(5).toInt();
    ProfileStore::save(work.filePath("Kelmora.ini"),
                       {"bench^127.0.0.1:" + QString::number(port) + "^bench^" + ScramblePassword("bench") +
                        "^/new^net^Нова^1^0^^"});
    QDir::setCurrent(work.path());

    std::printf("Open to a listed grid, %lld records, loopback pyftpdlib, offscreen window\n", records);
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        RecordingSeams seams;
        TForm1 form(TForm1::Options{&seams, false});
        form.show();
        app.processEvents();
        form.cb_linkSelect();
        form.SEyear->setValue(2010);
        QElapsedTimer clock;
        clock.start();
        form.btn_openClick();
        while (form.SGDataModel->listedCount() == 0 || !form.btn_open->isEnabled())
            app.processEvents(QEventLoop::WaitForMoreEvents, 5);
        form.SGData->viewport()->repaint();
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        if (!seams.messages.isEmpty() || form.FaultRecords->size() != records) {
            std::fprintf(stderr, "fetch failed: %s\n", qPrintable(seams.messageTexts().join('|')));
            return 1;
        }
        std::printf("round %d: %.3f s (%d records listed)\n", round + 1, seconds, int(form.SGDataModel->listedCount()));
        best = qMin(best, seconds);
    }
    std::printf("best: %.3f s\n", best);
    server.stop();
    return 0;
}
