#pragma once

#include "tools/gendata/YearDataGenerator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <zip.h>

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

// The year file data zipped by libzip, the generator's form (one deflated member, its sizes in
// the local header), into archive under the member name; false when libzip fails.
inline bool zipYearFile(const QString &data, const QString &archive, const char *member)
{
    int error = 0;
    zip_t *zip =
        zip_open(QFile::encodeName(archive).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    zip_source_t *source = zip_source_file(zip, QFile::encodeName(data).constData(), 0, -1);
    if (!source || zip_file_add(zip, member, source, 0) < 0) {
        zip_source_free(source);
        zip_discard(zip);
        return false;
    }
    return zip_close(zip) == 0;
}
