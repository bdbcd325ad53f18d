#include "ui/browse/DetailPanel.h"

#include "records/RecordText.h"

#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>
#include <array>

namespace {

QLineEdit *makeEdit(const char *name, int width)
{
    auto *edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    edit->setFixedSize(width, 21);
    // The panel only shows a record: its text can be selected and copied, not changed.
    edit->setReadOnly(true);
    // Room for a whole shown field and its note (the default limit would cut both).
    edit->setMaxLength(int(MaxDetailChars) + 64);
    return edit;
}

QPlainTextEdit *makeMemo(const char *name, int height)
{
    auto *memo = new QPlainTextEdit;
    memo->setObjectName(QLatin1String(name));
    memo->setFixedHeight(height);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Tab moves on to the next control, as in the other fields.
    memo->setTabChangesFocus(true);
    memo->setReadOnly(true);
    memo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return memo;
}

QLabel *makeLabel(const char *name, const QString &text, QWidget *buddy)
{
    auto *label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    label->setBuddy(buddy);
    return label;
}

// A group of the opening or the closing: date and time with their captions beside them, then the
// text's caption above the text.
QGroupBox *makeGroup(const char *name, const QString &title, QLineEdit *date, QLineEdit *time,
                     QPlainTextEdit *text, const std::array<const char *, 3> &labels,
                     const QString &textCaption)
{
    auto *group = new QGroupBox(title);
    group->setObjectName(QLatin1String(name));
    group->setFixedSize(217, 167);
    const auto line = [](QLineEdit *edit, int gap, QLabel *caption) {
        auto *row = new QHBoxLayout;
        row->setSpacing(gap);
        row->addWidget(edit);
        row->addWidget(caption);
        row->addStretch(1);
        return row;
    };
    auto *column = new QVBoxLayout(group);
    column->setContentsMargins(8, 18, 7, 7);
    column->setSpacing(3);
    column->addLayout(
        line(date, 7, makeLabel(labels[0], QStringLiteral("Дата  ( дд.мм.гггг )"), date)));
    column->addLayout(
        line(time, 15, makeLabel(labels[1], QStringLiteral("Час, Минута  ( чч:мм )"), time)));
    column->addWidget(makeLabel(labels[2], textCaption, text), 0, Qt::AlignHCenter);
    column->addWidget(text);
    return group;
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

DetailPanel::DetailPanel(QWidget *window)
    : FloatingPanel(QStringLiteral("panel_Detaili"), QSize(489, 377), window)
{
    ed_inDate = makeEdit("ed_inDate", 79);
    ed_inHM = makeEdit("ed_inHM", 60);
    memo_in = makeMemo("memo_in", 70);
    ed_outDate = makeEdit("ed_outDate", 79);
    ed_outHM = makeEdit("ed_outHM", 60);
    memo_out = makeMemo("memo_out", 70);
    ed_atc = makeEdit("ed_atc", 343);
    memo_note = makeMemo("memo_note", 89);
    auto *btn_close = new QPushButton(QStringLiteral("Затвори"));
    btn_close->setObjectName(QStringLiteral("btn_close"));
    btn_close->setFixedSize(60, 20);

    auto *groups = new QHBoxLayout;
    groups->setSpacing(20);
    groups->addWidget(makeGroup("gb_in", QStringLiteral("Завеждане на повредата"), ed_inDate,
                                ed_inHM, memo_in, {"Label13", "Label12", "Label9"},
                                QStringLiteral("Описание на повредата")));
    groups->addWidget(makeGroup("gb_out", QStringLiteral("Отстраняване на повредата"), ed_outDate,
                                ed_outHM, memo_out, {"Label11", "Label10", "Label14"},
                                QStringLiteral("Причина за повредата")));
    groups->addStretch(1);
    auto *otherSide = new QHBoxLayout;
    otherSide->setSpacing(13);
    otherSide->addWidget(ed_atc, 0, Qt::AlignVCenter);
    otherSide->addWidget(makeLabel(
        "Label15", QStringLiteral("Отсрещна страна.\r\nИме на техник,\r\nтелефон и т.н."), ed_atc));
    otherSide->addStretch(1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 10, 15, 12);
    column->setSpacing(6);
    column->addLayout(groups);
    column->addLayout(otherSide);
    column->addWidget(makeLabel("Label16", QStringLiteral("Забележка"), memo_note), 0,
                      Qt::AlignHCenter);
    column->addWidget(memo_note);
    column->addWidget(btn_close, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // Placed now, though the panel is hidden until a record is shown.
    column->activate();

    // Tab order: the opening group, the other side, the closing group, the note, the button.
    QWidget *const tabOrder[] = {ed_inDate, ed_inHM,  memo_in,   ed_atc,   ed_outDate,
                                 ed_outHM,  memo_out, memo_note, btn_close};
    for (size_t i = 1; i < std::size(tabOrder); ++i)
        QWidget::setTabOrder(tabOrder[i - 1], tabOrder[i]);

    connect(btn_close, &QPushButton::clicked, this, [this] { btn_closeClick(); });
    // Escape closes the panel while it or one of its fields has the focus.
    auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, [this] { btn_closeClick(); });
}

void DetailPanel::showRecord(qint64 index, const RecordFieldViews &fields)
{
    panel_DetailiTag = index;
    ed_inDate->setText(DetailFieldText(fields, RecordField::OpeningDate));
    ed_inHM->setText(DetailFieldText(fields, RecordField::OpeningTime));
    setMemoText(memo_in, DetailFieldText(fields, RecordField::Description));
    ed_outDate->setText(DetailFieldText(fields, RecordField::ClosingDate));
    ed_outHM->setText(DetailFieldText(fields, RecordField::ClosingTime));
    setMemoText(memo_out, DetailFieldText(fields, RecordField::Cause));
    ed_atc->setText(DetailFieldText(fields, RecordField::OtherSide));
    setMemoText(memo_note, DetailFieldText(fields, RecordField::Note));

    show();
    raise();
    ed_inDate->setFocus();
}

void DetailPanel::btn_closeClick()
{
    // The focus goes back to the grid the panel was opened from, not to whatever control
    // follows the hidden one.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    hide();
    if (hadFocus)
        emit closedWithFocus();
}
