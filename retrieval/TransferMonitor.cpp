#include "retrieval/TransferMonitor.h"

#include "retrieval/FetchedFiles.h"
#include "retrieval/Unzip.h"

#include <QFile>
#include <QFileInfo>

namespace {

const QString ZipExtension = QStringLiteral(".zip");

} // namespace

namespace TransferMonitor {

QString speedText(qint64 byteCount, qint32 lastByteCount)
{
    return QStringLiteral("Приети - ") + QString::number(byteCount / 1024) + QStringLiteral(" kB") +
           QStringLiteral(" Скорост - ") + QString::number((byteCount - lastByteCount) * 2) +
           QStringLiteral(" Bps");
}

Tick tick(int &tickCounter, qint32 &lastByteCount, qint64 byteCount, bool busy)
{
    Tick result;
    result.progress = byteCount;
    if (tickCounter < 5) {
        ++tickCounter;
    } else {
        result.label = speedText(byteCount, lastByteCount);
        lastByteCount = qint32(byteCount);
        tickCounter = 1;
    }
    result.transferOver = !busy;
    return result;
}

bool succeeded(int statusCode)
{
    return statusCode >= 200 && statusCode <= 299;
}

void complete(int statusCode, const QString &localFileName, const Host &host)
{
    if (!succeeded(statusCode)) {
        host.showError(QStringLiteral("Грешка при приемането на данните - ") + QString::number(statusCode));
        return;
    }
    QString fileName = localFileName;
    const bool zipped = localFileName.endsWith(ZipExtension, Qt::CaseSensitive);
    bool unpacked = true;
    if (zipped) {
        const UnzipResult unzip = Unzip(localFileName, QStringLiteral("."), UnzipCapSetting());
        unpacked = unzip.ok();
        if (!unpacked)
            host.showError(QStringLiteral("Грешка при разархивирането на данните.\r\n") + unzip.cause);
        fileName.chop(4);
    }
    if (host.oldLinkType()) {
        // Remembered, so that the next old-connection fetch deletes this workbook and no other.
        if (unpacked && QFileInfo(fileName).isFile())
            FetchedFiles().add(QFileInfo(fileName).fileName());
        host.openWorkbook(fileName, [showError = host.showError](bool opened) {
            if (!opened)
                showError(QStringLiteral("Файлът не може да бъде отворен.\r\n"
                                         "Проверете дали имате програма, която да отваря .XLS файлове"));
        });
    } else {
        YearLoadResult loaded = LoadYearFile(fileName);
        if (!loaded.ok()) {
            // The reading error ends the completion here: the archive stays.
            host.showError(loaded.error);
            return;
        }
        host.showYear(std::move(loaded.records));
        QFile::remove(fileName);
    }
    if (zipped)
        QFile::remove(localFileName);
}

} // namespace TransferMonitor
