#include "ui/browse/DetailPanel.h"

#include "records/RecordText.h"

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>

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

DetailPanel::DetailPanel(QWidget *window)
    : FloatingPanel(QStringLiteral("panel_Detaili"), QSize(489, 377), window)
{
    QWidget *panel = this;

    auto *gb_in = new QGroupBox(QStringLiteral("Завеждане на повредата"), panel);
    gb_in->setObjectName(QStringLiteral("gb_in"));
    gb_in->setGeometry(16, 10, 217, 167);
    ed_inDate = makeEdit(gb_in, "ed_inDate", 10, 18, 79);
    ed_inHM = makeEdit(gb_in, "ed_inHM", 10, 42, 60);
    memo_in = makeMemo(gb_in, "memo_in", 8, 90, 202, 70);
    makeLabel(gb_in, "Label13", QStringLiteral("Дата  ( дд.мм.гггг )"), 96, 22, ed_inDate);
    makeLabel(gb_in, "Label12", QStringLiteral("Час, Минута  ( чч:мм )"), 85, 46, ed_inHM);
    makeLabel(gb_in, "Label9", QStringLiteral("Описание на повредата"), 48, 70, memo_in);

    ed_atc = makeEdit(panel, "ed_atc", 16, 192, 343);
    makeLabel(panel, "Label15",
              QStringLiteral("Отсрещна страна.\r\nИме на техник,\r\nтелефон и т.н."), 372, 185,
              ed_atc);

    auto *gb_out = new QGroupBox(QStringLiteral("Отстраняване на повредата"), panel);
    gb_out->setObjectName(QStringLiteral("gb_out"));
    gb_out->setGeometry(253, 10, 217, 167);
    ed_outDate = makeEdit(gb_out, "ed_outDate", 10, 18, 79);
    ed_outHM = makeEdit(gb_out, "ed_outHM", 10, 42, 60);
    memo_out = makeMemo(gb_out, "memo_out", 8, 90, 202, 70);
    makeLabel(gb_out, "Label11", QStringLiteral("Дата  ( дд.мм.гггг )"), 96, 22, ed_outDate);
    makeLabel(gb_out, "Label10", QStringLiteral("Час, Минута  ( чч:мм )"), 85, 46, ed_outHM);
    makeLabel(gb_out, "Label14", QStringLiteral("Причина за повредата"), 48, 70, memo_out);

    memo_note = makeMemo(panel, "memo_note", 17, 242, 455, 89);
    makeLabel(panel, "Label16", QStringLiteral("Забележка"), 227, 224, memo_note);

    auto *btn_close = new QPushButton(QStringLiteral("Затвори"), panel);
    btn_close->setObjectName(QStringLiteral("btn_close"));
    btn_close->setGeometry(214, 343, 60, 20);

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
