// The browse panel's filter row: the filter field, "Само незакрити", the narrowing to a bar of the
// overview, and the listing of a period through them.
#include "records/RecordGridModel.h"
#include "ui/browse/BrowsePanel.h"
#include "ui/browse/MatchHighlightDelegate.h"
#include "ui/browse/RecordGridView.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Escape clears the filter field; the press goes on as usual once the field is empty.
class FilterLineEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
            !text().isEmpty()) {
            clear();
            event->accept();
            return;
        }
        QLineEdit::keyPressEvent(event);
    }
};

// The narrowing's chip: takes the room the row leaves it and shows its text elided to that
// room, so a long text never widens the window.
class ElidingChip : public QToolButton {
public:
    using QToolButton::QToolButton;

    void setFullText(const QString &text)
    {
        full_ = text;
        elide();
    }
    QSize sizeHint() const override { return {60, 22}; }
    QSize minimumSizeHint() const override { return {60, 22}; }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QToolButton::resizeEvent(event);
        elide();
    }

private:
    void elide() { setText(fontMetrics().elidedText(full_, Qt::ElideMiddle, width() - 10)); }

    QString full_;
};

// The count line; a year shown from the cache says so beside the count.
QString shownText(int shown, int total, const QString &sourceNote)
{
    const QString count = QStringLiteral("Показани %1 от %2 %3")
                              .arg(shown)
                              .arg(total)
                              .arg(total == 1 ? QStringLiteral("запис") : QStringLiteral("записа"));
    return sourceNote.isEmpty() ? count : count + QStringLiteral(" (") + sourceNote + u')';
}

} // namespace

void BrowsePanel::createFilter(QWidget *window)
{
    filterPart_ = new QWidget(window);
    auto *label = new QLabel(QStringLiteral("Филтър"), filterPart_);
    label->setObjectName(QStringLiteral("Label_filter"));
    label->setFixedHeight(16);

    ed_filter = new FilterLineEdit(filterPart_);
    ed_filter->setObjectName(QStringLiteral("ed_filter"));
    ed_filter->setFixedSize(300, 22);
    ed_filter->setAccessibleName(QStringLiteral("Филтър"));
    ed_filter->setPlaceholderText(QStringLiteral("думи или \"фраза\" (Ctrl+F)"));
    ed_filter->setClearButtonEnabled(true);
    label->setBuddy(ed_filter);

    cb_onlyOpen = new QCheckBox(QStringLiteral("Само незакрити"), filterPart_);
    cb_onlyOpen->setObjectName(QStringLiteral("cb_onlyOpen"));

    // "Причина = „влага“ ✕": the narrowing to a bar of the overview, which a click removes.
    btn_fieldEquals = new ElidingChip(filterPart_);
    btn_fieldEquals->setObjectName(QStringLiteral("btn_fieldEquals"));
    btn_fieldEquals->setAutoRaise(false);
    btn_fieldEquals->setFixedHeight(22);
    btn_fieldEquals->setMinimumWidth(60);
    btn_fieldEquals->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    btn_fieldEquals->hide();
    connect(btn_fieldEquals, &QToolButton::clicked, this, [this] { setFieldEquals(std::nullopt); });

    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(ed_filter);
    row->addSpacing(12);
    row->addWidget(cb_onlyOpen);
    row->addSpacing(8);
    row->addWidget(btn_fieldEquals, 1);
    row->addStretch(0);
    auto *column = new QVBoxLayout(filterPart_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The label's line also holds "Само промените" (createChanges), above "Само незакрити".
    label->setFixedWidth(ed_filter->width() + 12);
    filterTopLine_ = new QHBoxLayout;
    filterTopLine_->setContentsMargins(0, 0, 0, 0);
    filterTopLine_->setSpacing(0);
    filterTopLine_->addWidget(label);
    column->addLayout(filterTopLine_);
    column->addLayout(row);

    Filter = new RecordFilter(this);
    Filter->setObjectName(QStringLiteral("recordFilter"));
    highlight_ = new MatchHighlightDelegate(this);
    for (int column = 1; column < RecordGridModel::ColumnCount; ++column)
        SGData->setItemDelegateForColumn(column, highlight_);

    filterRetry_ = new QTimer(this);
    filterRetry_->setSingleShot(true);
    filterRetry_->setInterval(50);

    auto *find = new QShortcut(QKeySequence::Find, window);
    connect(find, &QShortcut::activated, this, [this] {
        if (!filterPart_->isVisible())
            return;
        ed_filter->setFocus(Qt::ShortcutFocusReason);
        ed_filter->selectAll();
    });
    connect(ed_filter, &QLineEdit::textChanged, this, [this] { FilterChange(); });
    connect(cb_onlyOpen, &QCheckBox::toggled, this, [this] { FilterChange(); });
    connect(Filter, &RecordFilter::finished, this, [this] { FilterDone(); });
    connect(filterRetry_, &QTimer::timeout, this, [this] { FilterDone(); });
}

void BrowsePanel::setFieldEquals(std::optional<FilterQuery::FieldEquals> equals)
{
    fieldEquals_ = std::move(equals);
    if (fieldEquals_) {
        const QString text = FilterQuery::equalsText(*fieldEquals_);
        btn_fieldEquals->setToolTip(text + QStringLiteral("\nЩракнете, за да го махнете."));
        btn_fieldEquals->setAccessibleName(text);
        static_cast<ElidingChip *>(btn_fieldEquals)->setFullText(text + QStringLiteral(" ✕"));
    }
    btn_fieldEquals->setVisible(fieldEquals_.has_value());
    FilterChange();
}

void BrowsePanel::FilterChange()
{
    filterRefill_ = true;
    SGRefresh(CursorPlacement());
    filterRefill_ = false;
}

void BrowsePanel::applyKeptSort()
{
    if (keepSort_ && sortedColumn_ != 0 && SGDataModel->listedCount() > 1)
        SortStringGrid(sortedColumn_, sortOrder_);
}

void BrowsePanel::listPeriod(int scopeKey, std::vector<quint32> scope, CursorPlacement placement)
{
    keepSort_ = filterRefill_;
    if (!keepSort_)
        sortedColumn_ = 0;
    // "Само промените" narrows the period before the filter runs.
    if (cb_onlyChanges->isChecked())
        scope = onlyChanged(std::move(scope));
    FilterQuery query = FilterQuery::parse(ed_filter->text(), cb_onlyOpen->isChecked());
    query.equals = fieldEquals_;
    if (query.isEmpty()) {
        // No filter: the period's records as they are, at once.
        Filter->cancel();
        filterRetry_->stop();
        highlight_->setQuery({});
        Label_shown->setText(shownText(int(scope.size()), int(scope.size()), sourceNote_));
        SGDataModel->setListing(FaultRecords, std::move(scope));
        placeGridCursor(placement);
        applyKeptSort();
        restoreKept();
        emit listingChanged();
        return;
    }
    filterPlacement_ = placement;
    // Rows of another year must not stay listed while the new one is searched.
    // A newer version of the year on show keeps the rows listed until its own are found.
    if (SGDataModel->records() != FaultRecords && !kept_)
        SGDataModel->clearListing();
    Filter->start(FaultRecords, scopeKey, std::move(scope), query);
}

void BrowsePanel::FilterDone()
{
    // An export reads a snapshot of the rows meanwhile: list the result once it is done.
    if (exporting_) {
        filterRetry_->start();
        return;
    }
    // A result for a year that has since been replaced; its listing is on its way.
    if (Filter->records() != FaultRecords || Filter->busy())
        return;
    highlight_->setQuery(Filter->query());
    Label_shown->setText(
        shownText(int(Filter->rows().size()), int(Filter->scopeSize()), sourceNote_));
    SGDataModel->setListing(FaultRecords, Filter->rows());
    placeGridCursor(filterPlacement_);
    applyKeptSort();
    restoreKept();
    emit listingChanged();
}
