#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QtTest>

// Reads a workbook back with openpyxl (tests/export/read_workbook.py) and returns its JSON
// description; an empty object (and a test failure) when the reader fails.
inline QJsonObject readWorkbook(const QString &path)
{
    QProcess python;
    python.start(qEnvironmentVariable("KELMORA_PYTHON", QStringLiteral("/usr/bin/python3")),
                 {QStringLiteral(KELMORA_SOURCE_DIR "/tests/export/read_workbook.py"), path});
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0) {
        QTest::qFail(qPrintable(QStringLiteral("reading %1 failed: %2")
                                    .arg(path, QString::fromUtf8(python.readAllStandardError()))),
                     __FILE__, __LINE__);
        return {};
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(python.readAllStandardOutput(), &error);
    if (!doc.isObject()) {
        QTest::qFail(qPrintable(error.errorString()), __FILE__, __LINE__);
        return {};
    }
    return doc.object();
}
