#pragma once

#include <QLoggingCategory>

// The support log: one category per subsystem, written to standard error (and so to the journal
// when started from the menu). All are off by default; QT_LOGGING_RULES="kelmora.*=true" turns
// them on, "kelmora.ftp=true" one of them. Nothing logged ever holds a password: profile lines
// are logged by connection name and count only.
//
// Each category is a function with one instance for the whole program (inline, static local), so
// this header needs no source file of its own. Use them as qCInfo(lcRecords) << ...; steps and
// counts go to info, failures to warning.

namespace kelmoralog {
// Messages below critical are off until a rule turns them on.
inline constexpr QtMsgType DefaultThreshold = QtCriticalMsg;
} // namespace kelmoralog

#define KELMORA_LOG_CATEGORY(function, name)                                                       \
    inline const QLoggingCategory &function()                                                      \
    {                                                                                              \
        static const QLoggingCategory category(name, kelmoralog::DefaultThreshold);                \
        return category;                                                                           \
    }

// The FTP dialogue (commands and reply codes, never the password), steps and timings of a fetch.
KELMORA_LOG_CATEGORY(lcFtp, "kelmora.ftp")
// Extraction of the fetched archive.
KELMORA_LOG_CATEGORY(lcUnzip, "kelmora.unzip")
// Year files read: record counts, sizes, timings, failures.
KELMORA_LOG_CATEGORY(lcRecords, "kelmora.records")
// The export's steps, row counts, timings and failures.
KELMORA_LOG_CATEGORY(lcExport, "kelmora.export")
// Profile file and settings password file reads and writes.
KELMORA_LOG_CATEGORY(lcProfiles, "kelmora.profiles")
// Desktop notifications: the service present or gone, refused notifications.
KELMORA_LOG_CATEGORY(lcDesktop, "kelmora.desktop")

#undef KELMORA_LOG_CATEGORY
