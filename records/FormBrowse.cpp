// TForm1 handlers of sorting by column heading and of the record detail panel.
#include "app/Unit1.h"
#include "records/ListingSorter.h"
#include "records/RecordFormat.h"
#include "records/RecordGridModel.h"
#include "records/RecordGridView.h"
#include "records/RecordText.h"

#include <QApplication>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <utility>

namespace {

QLineEdit *makeEdit(QWidget *parent, const char *name, int x, int y, int width)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setGeometry(x, y, width, 21);
    // The panel only shows a record: its text can be selected and copied, not changed.
    edit->setReadOnly(true);
    // Room for a whole shown field and its note (the default limit would cut both).
    edit->setMaxLength(int(MaxDetailChars) + 64);
    return edit;
}

QPlainTextEdit *makeMemo(QWidget *parent, const char *name, int x, int y, int width, int height)
{
    auto *memo = new QPlainTextEdit(parent);
    memo->setObjectName(QLatin1String(name));
    memo->setGeometry(x, y, width, height);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the next control, as in the other fields.
    memo->setTabChangesFocus(true);
    memo->setReadOnly(true);
    memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return memo;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, int x, int y,
                  QWidget *buddy)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->move(x, y);
    label->adjustSize();
    if (buddy)
        label->setBuddy(buddy);
    return label;
}

// Runs of more characters than this without a space are wrapped anywhere: Qt's wrapping at word
// boundaries takes time that grows with the square of a word's length (minutes for a word of
// 100,000 characters), while ordinary texts keep their words whole.
constexpr qsizetype MaxWordWrappedRun = 1000;

bool hasLongRun(QStringView text)
{
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > MaxWordWrappedRun)
            return true;
    }
    return false;
}

void setMemoText(QPlainTextEdit *memo, const QString &text)
{
    memo->setWordWrapMode(hasLongRun(text) ? QTextOption::WrapAnywhere
                                           : QTextOption::WrapAtWordBoundaryOrAnywhere);
    memo->setPlainText(text);
}

} // namespace

void TForm1::setupBrowse()
{
    QWidget *panel = panel_Detaili;

    gb_in = new QGroupBox(QStringLiteral("Завеждане на повредата"), panel);
    gb_in->setObjectName(QStringLiteral("gb_in"));
    gb_in->setGeometry(16, 10, 217, 167);
    ed_inDate = makeEdit(gb_in, "ed_inDate", 10, 18, 79);
    ed_inHM = makeEdit(gb_in, "ed_inHM", 10, 42, 60);
    memo_in = makeMemo(gb_in, "memo_in", 8, 90, 202, 70);
    Label13 =
        makeLabel(gb_in, "Label13", QStringLiteral("Дата  ( дд.мм.гггг )"), 96, 22, ed_inDate);
    Label12 =
        makeLabel(gb_in, "Label12", QStringLiteral("Час, Минута  ( чч:мм )"), 85, 46, ed_inHM);
    Label9 = makeLabel(gb_in, "Label9", QStringLiteral("Описание на повредата"), 48, 70, memo_in);

    ed_atc = makeEdit(panel, "ed_atc", 16, 192, 343);
    // Start-up gives it its three-line text.
    Label15 = makeLabel(panel, "Label15", QStringLiteral("Отсрещна страна"), 372, 185, ed_atc);

    gb_out = new QGroupBox(QStringLiteral("Отстраняване на повредата"), panel);
    gb_out->setObjectName(QStringLiteral("gb_out"));
    gb_out->setGeometry(253, 10, 217, 167);
    ed_outDate = makeEdit(gb_out, "ed_outDate", 10, 18, 79);
    ed_outHM = makeEdit(gb_out, "ed_outHM", 10, 42, 60);
    memo_out = makeMemo(gb_out, "memo_out", 8, 90, 202, 70);
    Label11 =
        makeLabel(gb_out, "Label11", QStringLiteral("Дата  ( дд.мм.гггг )"), 96, 22, ed_outDate);
    Label10 =
        makeLabel(gb_out, "Label10", QStringLiteral("Час, Минута  ( чч:мм )"), 85, 46, ed_outHM);
    Label14 =
        makeLabel(gb_out, "Label14", QStringLiteral("Причина за повредата"), 48, 70, memo_out);

    memo_note = makeMemo(panel, "memo_note", 17, 242, 455, 89);
    Label16 = makeLabel(panel, "Label16", QStringLiteral("Забележка"), 227, 224, memo_note);

    btn_close = new QPushButton(QStringLiteral("Затвори"), panel);
    btn_close->setObjectName(QStringLiteral("btn_close"));
    btn_close->setGeometry(214, 343, 60, 20);

    // Tab order: the opening group, the other side, the closing group, the note, the button.
    QWidget *const tabOrder[] = {ed_inDate, ed_inHM,  memo_in,   ed_atc,   ed_outDate,
                                 ed_outHM,  memo_out, memo_note, btn_close};
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(btn_close, &QPushButton::clicked, this, [this] { btn_closeClick(); });
    // Escape closes the panel while it or one of its fields has the focus.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), panel_Detaili);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { btn_closeClick(); });
    connect(SGData, &RecordGridView::doubleClicked, this, [this] { SGDataDblClick(); });
    // The first release of a double click on a heading has sorted the grid: the panel shows the
    // record that the sort puts in row 1, once the sort has written its rows back.
    connect(SGData, &RecordGridView::headingDoubleClicked, this, [this] {
        if (sorter_->busy())
            panelAfterSort_ = true;
        else
            SGDataDblClick();
    });
    // Enter on a row opens the panel as a double click does.
    connect(SGData, &RecordGridView::enterPressed, this, [this] { SGDataDblClick(); });
    connect(SGData, &RecordGridView::mouseUp, this,
            [this](Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y) {
                SGDataMouseUp(button, modifiers, x, y);
            });
    connect(SGData, &RecordGridView::headingMenuRequested, this,
            [this](int x, int y, QPoint global) { SGDataHeadingMenu(x, y, global); });

    sorter_ = new ListingSorter(this);
    sorter_->setObjectName(QStringLiteral("listingSorter"));
    connect(sorter_, &ListingSorter::finished, this, [this] { SortDone(); });
    // Whatever replaces the listing supersedes a sort of the listing it replaces.
    connect(SGDataModel, &QAbstractItemModel::modelAboutToBeReset, this, [this] { dropSort(); });
}

void TForm1::dropSort()
{
    sorter_->cancel();
    panelAfterSort_ = false;
}

void TForm1::SGDataDblClick()
{
    const QString indexText = SGDataModel->cell(gridCursorRow(), GridColumn::RecordIndex);
    if (indexText.isEmpty())
        return;
    bool ok = false;
    const qint64 index = indexText.toLongLong(&ok);
    // A row listed from a year that has since been replaced may name no record any more.
    if (!ok || !FaultRecords->isValidIndex(index))
        return;
    panel_DetailiTag = index;
    // Each field is decoded only as far as it is shown. The grid has usually found the fields of
    // a long record already, when it painted the row.
    const auto fields = SGDataModel->records() == FaultRecords
                            ? SGDataModel->fieldsOf(quint32(index))
                            : RecordFields(FaultRecords->at(index));

    ed_inDate->setText(DetailFieldText(fields, RecordField::OpeningDate));
    ed_inHM->setText(DetailFieldText(fields, RecordField::OpeningTime));
    setMemoText(memo_in, DetailFieldText(fields, RecordField::Description));
    ed_outDate->setText(DetailFieldText(fields, RecordField::ClosingDate));
    ed_outHM->setText(DetailFieldText(fields, RecordField::ClosingTime));
    setMemoText(memo_out, DetailFieldText(fields, RecordField::Cause));
    ed_atc->setText(DetailFieldText(fields, RecordField::OtherSide));
    setMemoText(memo_note, DetailFieldText(fields, RecordField::Note));

    panel_Detaili->show();
    panel_Detaili->raise();
    ed_inDate->setFocus();
}

int TForm1::headingColumnAt(int X, int Y) const
{
    // The heading row, its bottom line included (the header's last pixel row draws it).
    if (Y < 0 || Y >= SGData->headingHeight())
        return 0;
    if (SGDataModel->gridRowCount() <= 2)
        return 0;
    // Strictly inside, so the first pixel of column 1 and the line after column 4 do not sort.
    constexpr int first = GridColumn::Opening, last = GridColumn::Cause;
    if (X <= SGData->headingCellRect(first).left() || X >= SGData->headingCellRect(last).right())
        return 0;
    int column = first;
    for (int c = first; c <= last; ++c) {
        if (SGData->headingCellRect(c).left() <= X)
            column = c;
    }
    return column;
}

void TForm1::SGDataMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int X, int Y)
{
    if (const int column = headingColumnAt(X, Y))
        SortStringGrid(SGData, column);
}

void TForm1::SGDataHeadingMenu(int X, int Y, QPoint global)
{
    const int column = headingColumnAt(X, Y);
    if (!column)
        return;
    if (!headingMenu_) {
        headingMenu_ = new QMenu(this);
        headingMenu_->setObjectName(QStringLiteral("headingMenu"));
        QAction *ascending = headingMenu_->addAction(QStringLiteral("Сортирай възходящо"));
        QAction *descending = headingMenu_->addAction(QStringLiteral("Сортирай низходящо"));
        connect(ascending, &QAction::triggered, this,
                [this] { SortStringGrid(SGData, headingMenuColumn_, Qt::AscendingOrder); });
        connect(descending, &QAction::triggered, this,
                [this] { SortStringGrid(SGData, headingMenuColumn_, Qt::DescendingOrder); });
    }
    headingMenuColumn_ = column;
    // Shown without waiting: the choice arrives as the action's signal.
    headingMenu_->popup(global);
}

void TForm1::SortStringGrid(RecordGridView *Grid, int Column, Qt::SortOrder order)
{
    if (!Grid)
        return;
    auto *model = qobject_cast<RecordGridModel *>(Grid->model());
    if (!model)
        return;
    const FaultRecordsPtr records = model->records();
    if (!records || model->listedCount() == 0) {
        dropSort();
        placeSortCursor(Grid);
        return;
    }
    // The listing is to be sorted by this heading from now on: a change of the filter while the
    // sort runs sorts its new listing by it too.
    if (Grid == SGData) {
        sortedColumn_ = Column;
        sortOrder_ = order;
    }
    // A sort still running is superseded: its result would be the order of a request the user
    // has since replaced.
    sortGrid_ = Grid;
    sorter_->start({records, model->listedRecordIndexes(), Column, order});
}

void TForm1::SortDone()
{
    RecordGridView *grid = sortGrid_;
    ListingSorter::Result done = sorter_->takeResult();
    const bool openPanel = std::exchange(panelAfterSort_, false);
    if (!grid)
        return;
    auto *model = qobject_cast<RecordGridModel *>(grid->model());
    // The rows of an export under way stay as they were when it started; a listing replaced
    // meanwhile (a new year, another month, the filter) has superseded the sort already, and any
    // other change of the listing makes the result stale as well.
    if (!model || exporting_ || model->records() != done.request.records ||
        model->listedRecordIndexes() != done.request.rows)
        return;
    // One step: the rows, their numbers and the heading's indicator.
    model->setRowOrder(std::move(done.sorted), done.request.column, done.request.order);
    placeSortCursor(grid);
    if (openPanel && grid == SGData)
        SGDataDblClick();
}

void TForm1::placeSortCursor(RecordGridView *Grid)
{
    auto *model = qobject_cast<RecordGridModel *>(Grid->model());
    if (Grid == SGData)
        setGridCursorRow(1);
    else if (model && model->rowCount() > 0)
        Grid->setCurrentIndex(model->index(0, GridColumn::Opening));
}

void TForm1::btn_closeClick()
{
    // The focus goes back to the grid the panel was opened from, not to whatever control
    // follows the hidden one.
    const bool hadFocus = panel_Detaili->isAncestorOf(QApplication::focusWidget());
    panel_Detaili->hide();
    if (hadFocus)
        SGData->setFocus();
}
