// kelmora-gendata: writes a generated year data file.
//   kelmora-gendata --year 2026 --records 100000 --seed 1 --malformed 0.02 --out 2026net.dat
#include "tools/gendata/YearDataGenerator.h"

#include <QElapsedTimer>
#include <QString>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Goes to stdout when asked for with --help, and to stderr after a mistake on the command line.
void usage(FILE *to)
{
    std::fputs("usage: kelmora-gendata [--year N] [--records N] [--seed N] [--malformed SHARE]"
               " [--out FILE]\n"
               "  --year       year of the opening dates (default 2026)\n"
               "  --records    number of lines (default 1000)\n"
               "  --seed       random seed; the same options give the same file (default 1)\n"
               "  --malformed  share of malformed lines, 0 to 1 (default 0)\n"
               "  --out        output file (default <year>net.dat in the current folder)\n",
               to);
}

// Accepts a whole decimal number from min to max and leaves value alone otherwise. "12x" fails
// because end stops at the x, and an empty text because end does not move.
bool parseInt(const char *text, long long min, long long max, long long &value)
{
    char *end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so an old error would be
    // taken for a new one.
    errno = 0;
    const long long v = std::strtoll(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < min || v > max)
        return false;
    value = v;
    return true;
}

} // namespace

// Returns 0 on success or after the help, 1 when the file cannot be written and 2 for a wrong
// command line.
int main(int argc, char **argv)
{
    YearDataOptions options;
    QString out;
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        if (!std::strcmp(arg, "--help") || !std::strcmp(arg, "-h")) {
            usage(stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "kelmora-gendata: %s needs a value\n", arg);
            usage(stderr);
            return 2;
        }
        // Steps over the value, so the loop goes on with the next option. When an option is
        // repeated, the last one counts.
        const char *value = argv[++i];
        long long number = 0;
        bool ok = true;
        if (!std::strcmp(arg, "--year")) {
            // The range keeps the year at four digits, as the dates are written. A failed parse
            // leaves number at 0, but the check after the chain ends the program before it is
            // used.
            ok = parseInt(value, 1000, 9999, number);
            options.year = int(number);
        } else if (!std::strcmp(arg, "--records")) {
            ok = parseInt(value, 0, 1000000000000LL, number);
            options.records = number;
        } else if (!std::strcmp(arg, "--seed")) {
            char *end = nullptr;
            errno = 0;
            options.seed = std::strtoull(value, &end, 10);
            // strtoull accepts a minus sign and wraps, turning -1 into 18446744073709551615, so
            // the sign is refused here.
            ok = errno == 0 && end != value && *end == '\0' && value[0] != '-';
        } else if (!std::strcmp(arg, "--malformed")) {
            char *end = nullptr;
            const double share = std::strtod(value, &end);
            // Written as two positive comparisons, which also turns down "nan", since it fails
            // both.
            ok = end != value && *end == '\0' && share >= 0.0 && share <= 1.0;
            options.malformed = share;
        } else if (!std::strcmp(arg, "--out")) {
            out = QString::fromLocal8Bit(value);
            // An empty name is refused, so below an empty out can only mean that the option was
            // not given.
            ok = !out.isEmpty();
        } else {
            std::fprintf(stderr, "kelmora-gendata: unknown option %s\n", arg);
            usage(stderr);
            return 2;
        }
        if (!ok) {
            std::fprintf(stderr, "kelmora-gendata: bad value for %s: %s\n", arg, value);
            return 2;
        }
    }
    // Waits until all options are read, so that --year counts wherever it stands: 2025 gives
    // 2025net.dat.
    if (out.isEmpty())
        out = QString::number(options.year) + QStringLiteral("net.dat");

    QElapsedTimer timer;
    timer.start();
    const YearDataGenerator::WriteResult result = YearDataGenerator::writeFile(options, out);
    if (!result.ok) {
        std::fprintf(stderr, "kelmora-gendata: cannot write %s: %s\n", qPrintable(out),
                     qPrintable(result.error));
        return 1;
    }
    // The casts make the arguments match %lld, whatever type stands behind qint64.
    std::fprintf(stderr, "kelmora-gendata: %lld records, %lld bytes to %s in %.2f s\n",
                 static_cast<long long>(options.records), static_cast<long long>(result.bytes),
                 qPrintable(out), timer.elapsed() / 1000.0);
    return 0;
}
