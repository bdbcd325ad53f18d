#pragma once

#include <QString>

// Where the export's save dialog starts and the name it suggests; the folder of the last export
// is remembered in the user's settings (~/.config/kelmora/kelmora.conf).
namespace ExportTarget {

// The file name the listing's title suggests: "Повреди за месец Март 2026 г." gives
// "Повреди Март 2026.xlsx", "Повреди за 2026 г." gives "Повреди 2026.xlsx". Characters a file name
// cannot hold become "_"; an empty title gives "Повреди.xlsx".
QString suggestedName(const QString &title);
// The folder of the last export while it still exists, else the user's Documents folder, else
// the home folder.
QString startFolder();
// The path the save dialog starts with: suggestedName(title) in startFolder().
QString suggestedPath(const QString &title);
// Remembers the folder of a written workbook for the next export.
void rememberFolder(const QString &writtenFile);

} // namespace ExportTarget
