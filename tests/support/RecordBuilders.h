#pragma once

#include "records/Cp1251.h"
#include "records/FaultRecordList.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

// Stored record lines and years made from readable text, as the year file holds them.

// A record line from its fields (UTF-8 in the source, Windows-1251 in the record), each field
// closed by a caret. A field Windows-1251 cannot hold is a mistake in the test: it aborts.
inline QByteArray recordLine(const QStringList &fields)
{
    QByteArray out;
    for (const QString &field : fields)
        out += *Cp1251::encode(field) + '^';
    return out;
}

// A year file's bytes: each line ended by CR LF.
inline QByteArray yearBytes(const QList<QByteArray> &lines)
{
    return lines.join("\r\n") + "\r\n";
}

// The records of a year file made of these lines.
inline FaultRecordList yearOf(const QList<QByteArray> &lines)
{
    return FaultRecordList::fromBytes(yearBytes(lines));
}

// The same, shared, as the window and the filter take it.
inline FaultRecordsPtr sharedYearOf(const QList<QByteArray> &lines)
{
    return std::make_shared<const FaultRecordList>(yearOf(lines));
}
