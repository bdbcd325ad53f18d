#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

// Realistic year data files for tests, benchmarks and the demo: Windows-1251 lines of eight
// caret-terminated fields (opening date and time, description, closing date and time, cause,
// other side, note), CR LF line ends, dates spread over the whole year in roughly chronological
// order, closing after opening or not yet closed. A share of the lines can be malformed.
// The output depends only on the options: the same options give the same bytes on every machine.
struct YearDataOptions {
    int year = 2026;
    qint64 records = 1000; // lines written, malformed ones included
    quint64 seed = 1;
    double malformed = 0.0; // share of malformed lines, 0..1
};

// How a generated line is built.
enum class LineKind : quint8 {
    WellFormed,      // eight terminated fields, dotted dates
    MissingFields,   // fewer than eight fields (the terminated ones that remain)
    Unterminated,    // eight fields, the last one without its caret
    DateWithoutDots, // opening date written as ddmmyyyy
    Empty,           // an empty line
};

class YearDataGenerator {
public:
    explicit YearDataGenerator(const YearDataOptions &options);
    ~YearDataGenerator();
    YearDataGenerator(const YearDataGenerator &) = delete;
    YearDataGenerator &operator=(const YearDataGenerator &) = delete;

    // Appends the next line, CR LF included, and returns how it was built. Lines are numbered
    // from 0 to options.records - 1; past the last one nothing is appended.
    LineKind appendNext(QByteArray &out);
    bool atEnd() const;

    // The whole file in memory; kinds, when given, receives one entry per line.
    static QByteArray generate(const YearDataOptions &options,
                               std::vector<LineKind> *kinds = nullptr);

    struct WriteResult {
        bool ok = false;
        qint64 bytes = 0;
        QString error;
    };
    // Streams the file to path in chunks; the same bytes as generate().
    static WriteResult writeFile(const YearDataOptions &options, const QString &path);

private:
    struct State;
    std::unique_ptr<State> d;
};
