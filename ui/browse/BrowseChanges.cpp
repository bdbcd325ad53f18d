// The browse panel's "since the last look": the comparison of a fetched year with the version the
// user last saw, the line beside the count line, the marks of the grid's rows, the tree's new
// records, "Само промените" and "Прегледано".
#include "records/MonthNames.h"
#include "records/RecordGridModel.h"
#include "ui/browse/BrowsePanel.h"
#include "ui/browse/ElidedLabel.h"
#include "ui/browse/SeenTracker.h"
#include "ui/shell/UiSeams.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QToolButton>
#include <QTreeWidget>

namespace {

// "1 нов" / "12 нови": a count with the singular or the plural form.
QString counted(qint64 n, const char *one, const char *many)
{
    return QString::number(n) + u' ' + QString::fromUtf8(n == 1 ? one : many);
}

} // namespace

QString BrowsePanel::changesLine(const YearChanges &changes, const QDateTime &seenAt)
{
    QString line = QStringLiteral("От последния преглед (") +
                   seenAt.toLocalTime().toString(QStringLiteral("dd.MM.yyyy hh:mm")) +
                   QStringLiteral("): ");
    if (changes.isEmpty())
        return line + QStringLiteral("няма промени");
    line += counted(changes.added, "нов", "нови") + QStringLiteral(", ") +
            counted(changes.cleared, "отстранен", "отстранени") + QStringLiteral(", ") +
            counted(changes.changed, "променен", "променени");
    if (changes.removed > 0)
        line += QStringLiteral(", ") + counted(changes.removed, "премахнат", "премахнати");
    return line;
}

void BrowsePanel::createChanges(QWidget *window)
{
    seen_ = new SeenTracker(this);
    connect(seen_, &SeenTracker::compared, this, [this](const SeenTracker::Comparison &c) {
        // A comparison of a year since replaced is of no use.
        if (c.records != FaultRecords)
            return;
        // A replaced year listed "Само промените" before its marks were known: the listing by
        // the marks puts the selected record back (restoreKept).
        if (kept_)
            kept_->untilCompared = false;
        if (c.changes)
            showChanges(c.changes, c.seenAt);
        else
            Label_changes->setText(QStringLiteral("Първи преглед на тази година"));
        Label_changes->setToolTip(Label_changes->text());
    });

    // A line of its own above the filter row, cut at its start when the room is short (the
    // counts matter most), its whole text in the tooltip. "Само промените" and "Прегледано" sit
    // on the filter label's line, above "Само незакрити".
    changesPart_ = new QWidget(window);
    auto *changesLine = new ElidedLabel(Qt::ElideLeft, changesPart_);
    changesLine->setMinimumWidthHint(0);
    Label_changes = changesLine;
    Label_changes->setObjectName(QStringLiteral("Label_changes"));
    Label_changes->setFixedHeight(16);
    Label_changes->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto *line = new QHBoxLayout(changesPart_);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(Label_changes, 1);
    cb_onlyChanges = new QCheckBox(QStringLiteral("Само промените"), filterPart_);
    cb_onlyChanges->setObjectName(QStringLiteral("cb_onlyChanges"));
    cb_onlyChanges->setFixedHeight(16);
    cb_onlyChanges->setToolTip(
        QStringLiteral("Само новите, отстранените и променените от последния преглед."));
    btn_seen = new QToolButton(filterPart_);
    btn_seen->setObjectName(QStringLiteral("btn_seen"));
    btn_seen->setText(QStringLiteral("Прегледано"));
    btn_seen->setFixedHeight(16);
    btn_seen->setToolTip(QStringLiteral("Тази версия на годината става последно прегледаната: "
                                        "отбелязванията изчезват."));
    btn_seen->setEnabled(false);
    btn_seen->hide();
    connect(btn_seen, &QToolButton::clicked, this, [this] { markSeen(); });
    filterTopLine_->addWidget(cb_onlyChanges);
    filterTopLine_->addSpacing(8);
    filterTopLine_->addWidget(btn_seen);
    filterTopLine_->addStretch(1);
    connect(cb_onlyChanges, &QCheckBox::toggled, this, [this] { FilterChange(); });
}

void BrowsePanel::compareWithSeen()
{
    yearKey_ = std::exchange(nextYearKey_, std::nullopt);
    showChanges(nullptr, {});
    Label_changes->clear();
    if (yearKey_ && !FaultRecords->isEmpty())
        seen_->compare(FaultRecords, *yearKey_, seams_.today());
    else
        seen_->drop();
}

void BrowsePanel::showChanges(std::shared_ptr<const YearChanges> changes, const QDateTime &seenAt)
{
    changes_ = std::move(changes);
    Label_changes->setText(changes_ ? changesLine(*changes_, seenAt) : QString());
    Label_changes->setToolTip(Label_changes->text());
    // Shown only while there is something to mark seen.
    btn_seen->setEnabled(changes_ && !changes_->isEmpty());
    btn_seen->setVisible(btn_seen->isEnabled());
    SGDataModel->setChanges(FaultRecords, changes_);
    updateMonthNodes();
    if (cb_onlyChanges->isChecked())
        FilterChange();
}

void BrowsePanel::markSeen()
{
    if (!yearKey_ || FaultRecords->isEmpty())
        return;
    seen_->markSeen(FaultRecords, *yearKey_);
    showChanges(nullptr, {});
}

QString BrowsePanel::monthNodeText(int month) const
{
    QString text = MonthNames().at(month - 1) + QStringLiteral(" (") +
                   QString::number(monthCounts_[size_t(month)]);
    if (changes_ && changes_->addedPerMonth[size_t(month)] > 0) {
        const qint64 added = changes_->addedPerMonth[size_t(month)];
        text += QStringLiteral(", ") + QString::number(added) +
                (added == 1 ? QStringLiteral(" нов") : QStringLiteral(" нови"));
    }
    return text + u')';
}

void BrowsePanel::updateMonthNodes()
{
    QTreeWidgetItem *root = TVData->topLevelItem(0);
    if (!root)
        return;
    for (int m = 1; m <= 12 && m <= root->childCount(); ++m)
        root->child(m - 1)->setText(0, monthNodeText(m));
}

std::vector<quint32> BrowsePanel::onlyChanged(std::vector<quint32> scope) const
{
    if (!changes_)
        return {};
    std::erase_if(scope, [this](quint32 i) {
        return changes_->stateOf(qsizetype(i)) == RecordChange::Unchanged;
    });
    return scope;
}
