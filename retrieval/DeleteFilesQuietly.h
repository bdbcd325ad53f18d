#pragma once

#include <QString>

// Deletes every file that matches name (a file name or a shell wildcard pattern; without a
// directory part it is taken in the current working directory), without any dialog.
// permanent false moves the files to the desktop's trash instead.
// Returns -1 when nothing matches (also when the first match is a directory), 0 when every
// matching file was deleted, and a positive value on failure. A matching file that is open in
// LibreOffice (its lock file ".~lock.NAME#" lies beside it) makes the whole call fail before
// anything is deleted.
int DeleteFilesQuietly(const QString &name, bool permanent);

// True when the file at path is held open by LibreOffice: its lock file ".~lock.NAME#" (NAME the
// file's own name, as it stands) lies beside it.
bool IsHeldOpen(const QString &path);
