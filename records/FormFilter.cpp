// TForm1 handlers of the filter above the record grid.
#include "app/Unit1.h"
#include "records/MatchHighlightDelegate.h"
#include "records/RecordFilter.h"
#include "records/RecordGridModel.h"
#include "records/RecordGridView.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>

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

// Shows or hides the filter's controls with the tree: the layout of old connections, which hides
// the tree, has no grid to filter.
class FollowVisibility : public QObject {
public:
    // condition, when given, must also hold for the followers to be shown.
    FollowVisibility(QWidget *leader, QList<QWidget *> followers,
                     std::function<bool()> condition = {})
        : QObject(leader), followers_(std::move(followers)), condition_(std::move(condition))
    {
        leader->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
            const bool visible =
                event->type() == QEvent::ShowToParent && (!condition_ || condition_());
            for (QWidget *w : std::as_const(followers_))
                w->setVisible(visible);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QList<QWidget *> followers_;
    std::function<bool()> condition_;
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

void TForm1::setupFilter()
{
    auto *label = new QLabel(QStringLiteral("Филтър"), this);
    label->setObjectName(QStringLiteral("Label_filter"));
    label->move(215, 132);
    label->adjustSize();

    ed_filter = new FilterLineEdit(this);
    ed_filter->setObjectName(QStringLiteral("ed_filter"));
    ed_filter->setGeometry(215, 148, 300, 22);
    ed_filter->setAccessibleName(QStringLiteral("Филтър"));
    ed_filter->setPlaceholderText(QStringLiteral("думи или \"фраза\" (Ctrl+F)"));
    ed_filter->setClearButtonEnabled(true);
    label->setBuddy(ed_filter);

    cb_onlyOpen = new QCheckBox(QStringLiteral("Само незакрити"), this);
    cb_onlyOpen->setObjectName(QStringLiteral("cb_onlyOpen"));
    cb_onlyOpen->move(527, 150);
    cb_onlyOpen->adjustSize();

    Label_shown = new QLabel(this);
    Label_shown->setObjectName(QStringLiteral("Label_shown"));
    // Wide enough for the count and the cache's note beside it.
    Label_shown->setGeometry(SGData->x() + SGData->width() - 360, 182, 360, 16);
    Label_shown->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    // "Причина = „влага“ ✕": the narrowing to a bar of the overview, which a click removes.
    btn_fieldEquals = new QToolButton(this);
    btn_fieldEquals->setObjectName(QStringLiteral("btn_fieldEquals"));
    btn_fieldEquals->setAutoRaise(false);
    const int equalsLeft = cb_onlyOpen->geometry().right() + 8;
    btn_fieldEquals->setGeometry(equalsLeft, 148,
                                 std::max(60, SGData->geometry().right() - equalsLeft), 22);
    btn_fieldEquals->hide();
    connect(btn_fieldEquals, &QToolButton::clicked, this, [this] { setFieldEquals(std::nullopt); });

    new FollowVisibility(TVData, {label, ed_filter, cb_onlyOpen, Label_shown});
    new FollowVisibility(TVData, {btn_fieldEquals}, [this] { return fieldEquals_.has_value(); });
    if (TVData->isHidden()) {
        for (QWidget *w :
             {static_cast<QWidget *>(label), static_cast<QWidget *>(ed_filter),
              static_cast<QWidget *>(cb_onlyOpen), static_cast<QWidget *>(Label_shown)})
            w->hide();
    }

    Filter = new RecordFilter(this);
    highlight_ = new MatchHighlightDelegate(this);
    for (int column = 1; column < RecordGridModel::ColumnCount; ++column)
        SGData->setItemDelegateForColumn(column, highlight_);

    filterRetry_ = new QTimer(this);
    filterRetry_->setSingleShot(true);
    filterRetry_->setInterval(50);

    auto *find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, [this] {
        ed_filter->setFocus(Qt::ShortcutFocusReason);
        ed_filter->selectAll();
    });
    connect(ed_filter, &QLineEdit::textChanged, this, [this] { FilterChange(); });
    connect(cb_onlyOpen, &QCheckBox::toggled, this, [this] { FilterChange(); });
    connect(Filter, &RecordFilter::finished, this, [this] { FilterDone(); });
    connect(filterRetry_, &QTimer::timeout, this, [this] { FilterDone(); });
}

void TForm1::setFieldEquals(std::optional<FilterQuery::FieldEquals> equals)
{
    fieldEquals_ = std::move(equals);
    if (fieldEquals_) {
        const QString text = FilterQuery::equalsText(*fieldEquals_);
        btn_fieldEquals->setToolTip(text + QStringLiteral("\nЩракнете, за да го махнете."));
        btn_fieldEquals->setAccessibleName(text);
        const QString shown = text + QStringLiteral(" ✕");
        btn_fieldEquals->setText(btn_fieldEquals->fontMetrics().elidedText(
            shown, Qt::ElideMiddle, btn_fieldEquals->width() - 10));
    }
    btn_fieldEquals->setVisible(fieldEquals_ && !TVData->isHidden());
    FilterChange();
}

QString TForm1::nodeName(const QTreeWidgetItem *node)
{
    const QVariant name = node->data(0, Qt::UserRole);
    return name.isValid() ? name.toString() : node->text(0);
}

void TForm1::FilterChange()
{
    filterRefill_ = true;
    SGRefresh(-2);
    filterRefill_ = false;
}

void TForm1::applyKeptSort()
{
    if (keepSort_ && sortedColumn_ != 0 && SGDataModel->listedCount() > 1)
        SortStringGrid(SGData, sortedColumn_, sortOrder_);
}

void TForm1::listPeriod(int scopeKey, std::vector<quint32> scope, int rowChoice)
{
    keepSort_ = filterRefill_;
    if (!keepSort_)
        sortedColumn_ = 0;
    FilterQuery query = FilterQuery::parse(ed_filter->text(), cb_onlyOpen->isChecked());
    query.equals = fieldEquals_;
    if (query.isEmpty()) {
        // No filter: the period's records as they are, at once.
        Filter->cancel();
        filterRetry_->stop();
        highlight_->setQuery({});
        Label_shown->setText(shownText(int(scope.size()), int(scope.size()), FetchSourceNote));
        SGDataModel->setListing(FaultRecords, std::move(scope));
        placeGridCursor(rowChoice);
        applyKeptSort();
        OverviewFollowListing();
        return;
    }
    filterRowChoice_ = rowChoice;
    // Rows of another year must not stay listed while the new one is searched.
    if (SGDataModel->records() != FaultRecords)
        SGDataModel->clearListing();
    Filter->start(FaultRecords, scopeKey, std::move(scope), query);
}

void TForm1::FilterDone()
{
    // An export reads the grid's rows meanwhile: list the result once it is done.
    if (exporting_) {
        filterRetry_->start();
        return;
    }
    // A result for a year that has since been replaced; its listing is on its way.
    if (Filter->records() != FaultRecords || Filter->busy())
        return;
    highlight_->setQuery(Filter->query());
    Label_shown->setText(
        shownText(int(Filter->rows().size()), int(Filter->scopeSize()), FetchSourceNote));
    SGDataModel->setListing(FaultRecords, Filter->rows());
    placeGridCursor(filterRowChoice_);
    applyKeptSort();
    OverviewFollowListing();
}

QString TForm1::ExportTitle() const
{
    // The listing's own filter, not the text typed since.
    if (highlight_->query().isEmpty())
        return listingTitle_;
    return listingTitle_ + highlight_->query().titleSuffix();
}
