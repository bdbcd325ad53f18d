// Sorting the listed rows of a generated year by a grid column (GridSorter, no window).
//   bench_sort --benchmark_filter=. (Release build with -DKELMORA_BENCH=ON)
#include "records/FaultRecordList.h"
#include "records/GridSorter.h"
#include "tools/gendata/YearDataGenerator.h"

#include <QList>
#include <benchmark/benchmark.h>
#include <map>
#include <numeric>

namespace {

// The generated year file every case starts from.
QByteArray yearBytes(qint64 records)
{
    YearDataOptions options;
    options.records = records;
    options.seed = 1;
    options.malformed = 0.02;
    return YearDataGenerator::generate(options);
}

// Benchmark functions run several times while the library settles on an iteration count, so each
// size is generated and parsed once and then reused. References handed out stay valid when another
// size is added, because std::map never moves its elements.
const FaultRecordList &year(qint64 records)
{
    static std::map<qint64, FaultRecordList> years;
    auto it = years.find(records);
    if (it == years.end())
        it = years.emplace(records, FaultRecordList::fromBytes(yearBytes(records))).first;
    return it->second;
}

// The same year with every description made unique (a serial number appended): the worst case
// for collating each distinct text once.
const FaultRecordList &uniqueYear(qint64 records)
{
    static std::map<qint64, FaultRecordList> years;
    auto it = years.find(records);
    if (it == years.end()) {
        QList<QByteArray> lines = yearBytes(records).split('\n');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            QByteArray &line = lines[i];
            const qsizetype first = line.indexOf('^');
            const qsizetype second = first < 0 ? -1 : line.indexOf('^', first + 1);
            const qsizetype third = second < 0 ? -1 : line.indexOf('^', second + 1);
            if (third >= 0)
                line.insert(third, " " + QByteArray::number(i));
        }
        it = years.emplace(records, FaultRecordList::fromBytes(lines.join('\n'))).first;
    }
    return it->second;
}

void sortRecords(benchmark::State &state, const FaultRecordList &records, int column)
{
    std::vector<quint32> rows(size_t(records.size()));
    // Row numbers 0 to size - 1, so the listing to be sorted is the whole year in file order.
    std::iota(rows.begin(), rows.end(), 0u);
    // One sorter serves all iterations, so building it is not part of the measured time.
    GridSorter sorter;
    for (auto _ : state) {
        std::vector<quint32> sorted = sorter.sortedRows(records, rows, column);
        // Keeps the compiler from discarding a result that nothing else reads.
        benchmark::DoNotOptimize(sorted.data());
    }
    // Throughput is counted in requested records, the benchmark's argument, not in the size of the
    // parsed list.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void sortColumn(benchmark::State &state, int column)
{
    sortRecords(state, year(state.range(0)), column);
}

void BM_SortDescription(benchmark::State &state)
{
    sortColumn(state, 2);
}
void BM_SortCause(benchmark::State &state)
{
    sortColumn(state, 4);
}
void BM_SortOpening(benchmark::State &state)
{
    sortColumn(state, 1);
}
void BM_SortClosing(benchmark::State &state)
{
    sortColumn(state, 3);
}
void BM_SortUniqueDescriptions(benchmark::State &state)
{
    // Column 2 is the description, the text that uniqueYear made distinct.
    sortRecords(state, uniqueYear(state.range(0)), 2);
}

} // namespace

// Each Arg is what range(0) returns: the number of records to generate.
BENCHMARK(BM_SortDescription)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortCause)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortOpening)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortClosing)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SortUniqueDescriptions)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
