#pragma once

#include "tools/gendata/YearDataGenerator.h"

#include <QDir>
#include <QFileInfo>
#include <QString>

// The generated year file of this many records that the load and listing benches share, made
// once in the temporary folder and kept there; empty when it cannot be written.
inline QString benchYearFile(qint64 records)
{
    const QString dir = QDir::temp().filePath(QStringLiteral("kelmora-bench"));
    QDir().mkpath(dir);
    const QString path = QDir(dir).filePath(QStringLiteral("records-%1.dat").arg(records));
    if (!QFileInfo::exists(path)) {
        YearDataOptions options;
        options.records = records;
        options.seed = 11;
        options.malformed = 0.01;
        if (!YearDataGenerator::writeFile(options, path).ok)
            return {};
    }
    return path;
}
