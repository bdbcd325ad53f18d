/*
 * Turns a name or wildcard pattern into a list of matching files in one directory and deletes or
 * trashes them as a group. The work runs in three passes: collect the matches, look for a lock
 * file beside each, then remove them. Nothing is touched until the first two passes are finished,
 * so a single locked file leaves the whole set in place.
 */
#include "retrieval/DeleteFilesQuietly.h"

#include <QFile>
#include <filesystem>
#include <fnmatch.h>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Failure values, in the manner of a shell file operation's result.
constexpr int DeleteFailed = 1;
constexpr int FileInUse = 32;

bool lockFileBeside(const fs::path &file)
{
    const fs::path lock = file.parent_path() / (".~lock." + file.filename().string() + "#");
    // The link itself is examined, so a lock that is a dangling symbolic link still counts. A
    // failed lookup counts as no lock.
    std::error_code error;
    return fs::exists(fs::symlink_status(lock, error));
}

} // namespace

bool IsHeldOpen(const QString &path)
{
    return lockFileBeside(fs::path(QFile::encodeName(path).toStdString()));
}

int DeleteFilesQuietly(const QString &name, bool permanent)
{
    std::error_code error;
    fs::path full(QFile::encodeName(name).toStdString());
    if (!full.has_parent_path())
        full = fs::current_path(error) / full;
    if (error)
        return DeleteFailed;
    const fs::path directory = full.parent_path();
    const std::string pattern = full.filename().string();

    // Matches in directory order; the shell's "first match is a directory" rule follows it.
    std::vector<fs::path> matches;
    bool firstIsDirectory = false;
    for (fs::directory_iterator it(directory, error), end; !error && it != end;
         it.increment(error)) {
        const std::string entry = it->path().filename().string();
        // FNM_PERIOD makes a leading dot match only a literal dot: "*.zip" skips ".a.zip".
        if (::fnmatch(pattern.c_str(), entry.c_str(), FNM_PERIOD) != 0)
            continue;
        std::error_code typeError;
        const bool isDirectory = it->is_directory(typeError);
        // Only a directory met before any matching file decides the result; later ones are
        // skipped.
        if (matches.empty() && !firstIsDirectory && isDirectory) {
            firstIsDirectory = true;
            continue;
        }
        if (!isDirectory)
            matches.push_back(it->path());
    }
    if (firstIsDirectory || matches.empty())
        return -1;

    // A workbook held open by LibreOffice: nothing is deleted.
    for (const fs::path &file : matches) {
        if (lockFileBeside(file))
            return FileInUse;
    }

    // One failure does not stop the loop; the remaining files are still tried.
    int result = 0;
    for (const fs::path &file : matches) {
        if (permanent) {
            std::error_code removeError;
            if (!fs::remove(file, removeError) || removeError)
                result = DeleteFailed;
        } else if (!QFile::moveToTrash(QFile::decodeName(file.c_str()))) {
            result = DeleteFailed;
        }
    }
    return result;
}
