// The profile file loader and the password scrambling, fed with arbitrary file contents.
#include "fuzz/FuzzCheck.h"
#include "profiles/PasswordScramble.h"
#include "profiles/ProfileStore.h"
#include "records/RecordFormat.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace {

constexpr qsizetype MaxCheckedLines = 64;

// A private scratch folder for the file, made once per process and removed at exit.
char scratchPath[4096];

void removeScratch()
{
    std::error_code ignored;
    std::filesystem::remove_all(scratchPath, ignored);
}

QString scratchFolder()
{
    if (!scratchPath[0]) {
        const QByteArray pattern =
            QFile::encodeName(QDir::tempPath()) + "/kelmora-fuzz-profiles-XXXXXX";
        FUZZ_CHECK(size_t(pattern.size()) < sizeof scratchPath);
        std::memcpy(scratchPath, pattern.constData(), size_t(pattern.size()) + 1);
        FUZZ_CHECK(::mkdtemp(scratchPath) != nullptr);
        std::atexit(removeScratch);
    }
    return QFile::decodeName(scratchPath);
}

bool isUpperHex(const QString &text)
{
    for (const QChar c : text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

void checkPassword(const QString &scrambled)
{
    const QString password = UnscramblePassword(scrambled);
    FUZZ_CHECK(password.size() == scrambled.size() / 2);
    // Whatever a file holds, the password read from it can be stored again and reads back the same.
    FUZZ_CHECK(CanScramble(password));
    const QString again = ScramblePassword(password);
    FUZZ_CHECK(again.size() == 2 * password.size() && isUpperHex(again));
    FUZZ_CHECK(UnscramblePassword(again) == password);
    // A field written by the program (even length, uppercase digits) is reproduced exactly.
    if (scrambled.size() % 2 == 0 && isUpperHex(scrambled))
        FUZZ_CHECK(again == scrambled);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = scratchFolder() + QStringLiteral("/Kelmora.ini");
    {
        QFile file(path);
        FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        FUZZ_CHECK(file.write(reinterpret_cast<const char *>(data), qint64(size)) == qint64(size));
    }
    const Result<ProfileStore::Loaded> loaded = ProfileStore::load(path);
    FUZZ_CHECK(loaded.ok());

    for (qsizetype i = 0; i < loaded.value().profiles.size() && i < MaxCheckedLines; ++i) {
        const Profile &profile = loaded.value().profiles[i];
        const QString line = profile.toLine();
        FUZZ_CHECK(!line.contains(u'\r') && !line.contains(u'\n') && !line.contains(QChar(0)));
        for (int n = 1; n <= 12; ++n) {
            const QString field = profile.field(Profile::Field(n));
            FUZZ_CHECK(!field.contains(u'^'));
            FUZZ_CHECK(field == GetFields(QStringView(line), n, 1, QChar(u'^')));
        }
        checkPassword(profile.scrambledPassword());
        // The whole line as a scrambled text: any characters, any length.
        checkPassword(line);
    }

    // Saving what was read and reading it again gives the same lines.
    const QString written = path + QStringLiteral(".saved");
    const QString error = ProfileStore::save(written, loaded.value().profiles).why();
    FUZZ_CHECK(error.isEmpty());
    const Result<ProfileStore::Loaded> reread = ProfileStore::load(written);
    FUZZ_CHECK(reread.ok() && reread.value().profiles == loaded.value().profiles);
    return 0;
}
