// The peer of bench/cli_export.sh, a whole process like "kelmora export" of a cached year: loads
// the year file and writes the export's cells with bare libxlsxwriter (BareWorkbook.h).
//   bench_cli_export_peer YEAR.dat OUT.xlsx
#include "BareWorkbook.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc != 3) {
        std::fputs("usage: bench_cli_export_peer YEAR.dat OUT.xlsx\n", stderr);
        return 2;
    }
    const Result<FaultRecordsPtr> loaded = LoadYearFile(QString::fromLocal8Bit(argv[1]));
    if (!loaded) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    return bareLibxlsxwriter(*loaded.value(), QString::fromLocal8Bit(argv[2])) ? 0 : 1;
}
