#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <sys/stat.h>
#include <zip.h>

// Writes zip archives for the tests, hostile ones included.
struct ZipMember {
    QByteArray name;
    QByteArray data;
    bool symlink = false; // stored as a Unix symbolic link whose target is data
    bool store = false;   // stored without compression
};

inline bool writeZip(const QString &path, const QList<ZipMember> &members)
{
    QFile::remove(path);
    int error = 0;
    zip_t *zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        return false;
    for (const ZipMember &m : members) {
        // libzip copies the buffer only at close, so each member's bytes must outlive the archive
        // handle: duplicated into memory that libzip frees.
        void *copy = nullptr;
        if (!m.data.isEmpty()) {
            copy = malloc(size_t(m.data.size()));
            memcpy(copy, m.data.constData(), size_t(m.data.size()));
        }
        zip_source_t *source =
            zip_source_buffer(zip, copy, zip_uint64_t(m.data.size()), copy ? 1 : 0);
        const zip_int64_t index =
            zip_file_add(zip, m.name.constData(), source, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(zip);
            return false;
        }
        if (m.store)
            zip_set_file_compression(zip, zip_uint64_t(index), ZIP_CM_STORE, 0);
        if (m.symlink)
            zip_file_set_external_attributes(zip, zip_uint64_t(index), 0, ZIP_OPSYS_UNIX,
                                             zip_uint32_t(S_IFLNK | 0777) << 16);
    }
    return zip_close(zip) == 0;
}
