// The browse panel's replacement of the year on show by a newer version of it ("Следи"): the
// listing stays as the user left it.
#include "records/ListingSorter.h"
#include "records/RecordFormat.h"
#include "records/RecordGridModel.h"
#include "ui/browse/BrowsePanel.h"
#include "ui/browse/RecordGridView.h"

#include <QCheckBox>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>

namespace {

// A fault's identity across versions: opening date, opening time, description and other side.
// The first three fields open the line, so a line is first matched on that beginning (a byte
// compare that fails at once for almost every other record), then on the other side.
struct Fault {
    QByteArray opening; // the line up to the caret after field 3 (the whole line without one)
    QByteArray otherSide;
    bool closed = false; // opening holds three whole fields

    static Fault kept(QByteArray opening, QByteArray otherSide)
    {
        const bool closed = opening.count('^') == 3;
        return {std::move(opening), std::move(otherSide), closed};
    }
    static Fault of(QByteArrayView line)
    {
        qsizetype end = 0;
        for (int caret = 0; caret < 3; ++caret) {
            const qsizetype sep = line.indexOf('^', end);
            if (sep < 0) {
                end = line.size();
                break;
            }
            end = sep + 1;
        }
        return kept(line.first(end).toByteArray(),
                    FieldView(line, RecordField::OtherSide).toByteArray());
    }
    bool isEmpty() const { return opening.isEmpty(); }
    bool matches(QByteArrayView line) const
    {
        // A line shorter than three fields matches only itself.
        return line.startsWith(opening) && (closed || line.size() == opening.size()) &&
               FieldView(line, RecordField::OtherSide) == otherSide;
    }
};

} // namespace

void BrowsePanel::replaceYear(FaultRecordsPtr records, const std::optional<YearCacheKey> &key)
{
    Kept kept;
    kept.gridRow = gridCursorRow();
    const qint64 index = SGDataModel->recordIndexAt(kept.gridRow);
    if (SGDataModel->records() == FaultRecords && FaultRecords->isValidIndex(index)) {
        const Fault fault = Fault::of(FaultRecords->at(index));
        kept.opening = fault.opening;
        kept.otherSide = fault.otherSide;
        kept.recordIndex = index;
    }
    kept.untilCompared = cb_onlyChanges->isChecked();
    kept.scroll = SGData->verticalScrollBar()->value();
    kept.hscroll = SGData->horizontalScrollBar()->value();
    const QTreeWidgetItem *node = TVData->currentItem();
    const int month = selectedMonth();

    setNextYearKey(key);
    FaultRecords = records ? std::move(records) : std::make_shared<const FaultRecordList>();
    compareWithSeen();
    dropSort();
    TVDataRefresh();
    QTreeWidgetItem *root = TVData->topLevelItem(0);
    if (!root || !node) {
        emit listingChanged();
        return;
    }
    {
        const QSignalBlocker blocker(TVData);
        TVData->expandAll();
        TVData->setCurrentItem(month > 0 ? root->child(month - 1) : root);
    }
    TVDataChangeDelay->stop();
    kept_ = kept;
    // Listed as a change of the filter is: the heading sort of the listing is kept.
    filterRefill_ = true;
    SGRefresh(CursorPlacement::at(kept.gridRow));
    filterRefill_ = false;
}

void BrowsePanel::restoreKept()
{
    if (!kept_ || sorter_->busy())
        return;
    const Kept kept = *kept_;
    if (!kept.untilCompared)
        kept_.reset();
    const std::vector<quint32> &rows = SGDataModel->listedRecordIndexes();
    int gridRow = std::clamp(kept.gridRow, 1, std::max(1, int(rows.size())));
    const Fault fault = Fault::kept(kept.opening, kept.otherSide);
    if (!fault.isEmpty()) {
        // Most often the file grew at its end and the record kept its index; else it is looked
        // for among the listed ones.
        const auto matches = [&](quint32 i) {
            return fault.matches(FaultRecords->at(qsizetype(i)));
        };
        auto found = rows.end();
        if (FaultRecords->isValidIndex(kept.recordIndex) && matches(quint32(kept.recordIndex)))
            found = std::find(rows.begin(), rows.end(), quint32(kept.recordIndex));
        if (found == rows.end())
            found = std::find_if(rows.begin(), rows.end(), matches);
        if (found != rows.end())
            gridRow = int(found - rows.begin()) + 1;
    }
    setGridCursorRow(gridRow);
    SGData->verticalScrollBar()->setValue(kept.scroll);
    SGData->horizontalScrollBar()->setValue(kept.hscroll);
}
