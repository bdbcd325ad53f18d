// Year data file loading, field access, the month and the decoders, date sort keys and the grid
// model's cells, fed with arbitrary bytes.
#include "fuzz/FuzzCheck.h"
#include "records/Cp1251.h"
#include "records/FaultRecordList.h"
#include "records/RecordFormat.h"
#include "records/RecordGridModel.h"

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace {

// Bounds the work per input: every record is indexed, but only the first ones are taken apart.
constexpr qsizetype MaxCheckedRecords = 64;

void checkRecord(QByteArrayView record, quint16 storedMonth)
{
    FUZZ_CHECK(!record.contains('\r') && !record.contains('\n'));
    FUZZ_CHECK(RecordMonth(record) == storedMonth);

    // Each byte decodes to exactly one character, so field access on the bytes and on the
    // decoded text must agree.
    const QString text = Cp1251::decode(record);
    FUZZ_CHECK(text.size() == record.size());
    for (int n = 1; n <= 9; ++n) {
        const QByteArray field = GetFields(record, n, 1, '^');
        FUZZ_CHECK(FieldView(record, n, '^') == QByteArrayView(field));
        FUZZ_CHECK(!field.contains('^'));
        FUZZ_CHECK(GetFields(QStringView(text), n, 1, QChar(u'^')) == Cp1251::decode(field));

        const QByteArray memo = DecodeMemoText(field);
        FUZZ_CHECK(memo.size() == field.size());
        FUZZ_CHECK(!memo.contains('\t') && !memo.contains('\x0c'));
        const QByteArray cell = DecodeCellText(field);
        FUZZ_CHECK(cell.size() == field.size() - field.count('\x0c'));
        FUZZ_CHECK(!cell.contains('\t') && !cell.contains('\x0c') &&
                   cell.count('\n') == field.count('\t') + field.count('\n'));
    }
    // Two fields with the separator between them.
    const QByteArray pair = GetFields(record, 2, 2, '^');
    FUZZ_CHECK(pair.count('^') <= 1);

    const QString key = DateSortKey(QStringView(text));
    FUZZ_CHECK(key.size() <= text.size() + 2);
    if (text.size() >= 10)
        FUZZ_CHECK(key.size() == text.size() && key.mid(0, 4) == text.mid(6, 4) &&
                   key.mid(10) == text.mid(10));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto records = std::make_shared<const FaultRecordList>(FaultRecordList::fromBytes(bytes));

    // The records and their line ends account for every byte of the file.
    qsizetype covered = 0;
    for (qsizetype i = 0; i < records->size(); ++i)
        covered += records->at(i).size();
    const qsizetype terminators = bytes.count('\n') + bytes.count('\r') - bytes.count("\r\n");
    FUZZ_CHECK(covered + bytes.count('\n') + bytes.count('\r') == bytes.size());
    // Empty lines hold no record: every record is a non-empty line, in file order.
    FUZZ_CHECK(records->size() <= terminators + 1);
    FUZZ_CHECK(records->size() == FaultRecordList::countRecords(bytes));
    for (qsizetype i = 0; i < records->size(); ++i) {
        FUZZ_CHECK(!records->at(i).isEmpty());
        if (i > 0)
            FUZZ_CHECK(records->at(i).data() > records->at(i - 1).data());
    }

    for (qsizetype i = 0; i < records->size() && i < MaxCheckedRecords; ++i)
        checkRecord(records->at(i), records->month(i));

    // The grid over the whole year and over one month, as the window lists them.
    RecordGridModel model;
    model.setListing(records, ListRecords(*records, true, 0));
    FUZZ_CHECK(model.listedCount() == records->size());
    const int month = records->isEmpty() ? 1 : records->month(0);
    const std::vector<quint32> monthRows = ListRecords(*records, false, month);
    for (const quint32 index : monthRows)
        FUZZ_CHECK(records->month(index) == month);
    model.setListing(records, monthRows);
    const int shownRows = int(qMin<qsizetype>(model.gridRowCount(), MaxCheckedRecords + 2));
    for (int row = 0; row <= shownRows; ++row) {
        for (int column = -1; column <= RecordGridModel::ColumnCount; ++column) {
            const QString cell = model.cell(row, column);
            if (row >= 1 && row <= model.listedCount() && column == 5)
                FUZZ_CHECK(cell == QString::number(model.recordIndexAt(row)));
            if (column == 1 && row >= 1 && row <= model.listedCount())
                DateSortKey(cell);
        }
    }
    return 0;
}
