// Archive extraction, fed with arbitrary archives. After every input the scratch folder must hold
// nothing but regular files named after members, nothing may have appeared outside it, and no
// symbolic link may exist there.
#include "fuzz/FuzzCheck.h"
#include "retrieval/Unzip.h"
#include "retrieval/ZipStream.h"

#include <QByteArray>
#include <QFile>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>
#include <zip.h>

namespace fs = std::filesystem;

namespace {

// Small, so that a high-ratio archive reaches it quickly; the program's cap works the same way.
constexpr qint64 FuzzCap = qint64(1) << 20;

char scratchPath[4096];

void removeScratch()
{
    std::error_code ignored;
    fs::remove_all(scratchPath, ignored);
}

// root/2009net.dat.zip is the input (named after the seeds' member), root/out the extraction
// folder; the process works in root, so a write relative to the current folder shows up there too.
const fs::path &scratchRoot()
{
    static fs::path root;
    if (root.empty()) {
        const std::string pattern =
            (fs::temp_directory_path() / "kelmora-fuzz-unzip-XXXXXX").string();
        FUZZ_CHECK(pattern.size() < sizeof scratchPath);
        std::memcpy(scratchPath, pattern.c_str(), pattern.size() + 1);
        FUZZ_CHECK(::mkdtemp(scratchPath) != nullptr);
        std::atexit(removeScratch);
        root = fs::path(scratchPath);
        fs::create_directory(root / "out");
        FUZZ_CHECK(::chdir(scratchPath) == 0);
    }
    return root;
}

// Member names as stored (raw bytes up to the first NUL), read with libzip without the checks
// the extraction uses, so that names of archives it refuses are seen too.
std::vector<std::string> memberNames(const fs::path &archive)
{
    std::vector<std::string> names;
    int error = 0;
    zip_t *zip = zip_open(archive.c_str(), ZIP_RDONLY, &error);
    if (!zip)
        return names;
    const zip_int64_t count = zip_get_num_entries(zip, 0);
    for (zip_int64_t i = 0; i < count && i < 4096; ++i) {
        if (const char *name = zip_get_name(zip, zip_uint64_t(i), ZIP_FL_ENC_RAW))
            names.emplace_back(name);
    }
    zip_discard(zip);
    return names;
}

// Where a careless extraction would put a member: the name itself when absolute, else below the
// target folder; with "\" read as a separator as well.
std::vector<fs::path> escapeCandidates(const fs::path &out, const std::string &name)
{
    std::vector<fs::path> paths;
    std::string slashed = name;
    for (char &c : slashed) {
        if (c == '\\')
            c = '/';
    }
    for (const std::string &n : {name, slashed}) {
        if (n.empty())
            continue;
        const fs::path p(n);
        paths.push_back((p.is_absolute() ? p : out / p).lexically_normal());
    }
    return paths;
}

bool isInside(const fs::path &folder, const fs::path &path)
{
    const fs::path relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

bool pathPresent(const fs::path &path)
{
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

std::string lastPart(const std::string &name)
{
    const size_t cut = name.find_last_of("/\\");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const fs::path &root = scratchRoot();
    const fs::path out = root / "out";
    const fs::path archive = root / "2009net.dat.zip";
    {
        std::ofstream file(archive, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char *>(data), std::streamsize(size));
        FUZZ_CHECK(file.good());
    }

    const std::vector<std::string> names = memberNames(archive);
    std::vector<fs::path> outside;
    std::set<std::string> allowed;
    for (const std::string &name : names) {
        allowed.insert(lastPart(name));
        for (const fs::path &p : escapeCandidates(out, name)) {
            if (!isInside(out, p) && !pathPresent(p))
                outside.push_back(p);
        }
    }

    const Result<> result =
        Unzip(QFile::decodeName(archive.c_str()), QFile::decodeName(out.c_str()), FuzzCap);
    FUZZ_CHECK(result.ok() || (result.failure().code > UnzipError::None &&
                               result.failure().code <= UnzipError::Missing));
    FUZZ_CHECK(result.ok() == result.why().isEmpty());

    // Nothing new outside the target folder: not in the scratch root, not where a member's path
    // points.
    for (const fs::path &p : outside) {
        if (pathPresent(p)) {
            std::fprintf(stderr, "written outside the target folder: %s\n", p.c_str());
            std::abort();
        }
    }
    for (const fs::directory_entry &entry : fs::directory_iterator(root)) {
        const std::string name = entry.path().filename().string();
        FUZZ_CHECK(name == "out" || name == "2009net.dat.zip");
    }

    // Only complete regular files named after members; no link, folder or leftover temporary.
    qint64 total = 0;
    for (const fs::directory_entry &entry : fs::directory_iterator(out)) {
        const fs::file_status status = entry.symlink_status();
        if (status.type() == fs::file_type::symlink) {
            std::fprintf(stderr, "symbolic link created: %s\n", entry.path().c_str());
            std::abort();
        }
        FUZZ_CHECK(status.type() == fs::file_type::regular);
        const std::string name = entry.path().filename().string();
        FUZZ_CHECK(name.rfind(".unzip-", 0) != 0);
        // Only the expected member: the archive's name less ".zip".
        FUZZ_CHECK(allowed.count(name) == 1 && name == "2009net.dat");
        FUZZ_CHECK(name != "." && name != ".." && name.find('\\') == std::string::npos);
        total += qint64(entry.file_size());
    }
    FUZZ_CHECK(total <= FuzzCap);

    // Inflating while the archive arrives: the same verdict whatever the pieces, and what it
    // takes on the fly the extraction gives byte for byte.
    QByteArray whole, pieces;
    ZipStream::State verdict[2];
    for (int run = 0; run < 2; ++run) {
        QByteArray &inflated = run == 0 ? whole : pieces;
        ZipStream stream("2009net.dat", FuzzCap,
                         [&inflated](QByteArrayView bytes) { inflated.append(bytes); });
        const size_t piece = run == 0 ? std::max<size_t>(size, 1) : 7;
        for (size_t at = 0; at < size; at += piece)
            stream.feed(QByteArrayView(reinterpret_cast<const char *>(data) + at,
                                       qsizetype(std::min(piece, size - at))));
        verdict[run] = stream.finish();
        FUZZ_CHECK(qint64(inflated.size()) <= FuzzCap);
    }
    FUZZ_CHECK(verdict[0] == verdict[1]);
    if (verdict[0] == ZipStream::State::Done) {
        FUZZ_CHECK(whole == pieces);
        FUZZ_CHECK(result.ok());
        QFile extracted(QFile::decodeName((out / "2009net.dat").c_str()));
        FUZZ_CHECK(extracted.open(QIODevice::ReadOnly));
        FUZZ_CHECK(extracted.readAll() == whole);
    }

    std::error_code ignored;
    for (const fs::directory_entry &entry : fs::directory_iterator(out))
        fs::remove_all(entry.path(), ignored);
    return 0;
}
