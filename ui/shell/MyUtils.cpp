/*
 * Measures and shows a modal one-line prompt, and sends a single key message over a local socket.
 * PromptText takes the dialog font's size from AverageCharSize, has the label work out its wrapped
 * height, and passes both to promptGeometry, which scales the layout through MulDiv. Controls are
 * placed by hand, without a layout manager, so fonts and wrapping must be set before the
 * measuring. PostKeyToWindow stands apart from the prompt: SingleInstance::handOver calls it, and
 * it relies on SingleInstance for the encoding.
 */
#include "ui/shell/MyUtils.h"

#include "ui/shell/SingleInstance.h"

#include <QDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QLocalSocket>
#include <QPushButton>
#include <QScreen>
#include <climits>

QSize AverageCharSize(const QFont &font)
{
    static const QString letters =
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    const QFontMetrics metrics(font);
    return {metrics.horizontalAdvance(letters) / 52, metrics.height()};
}

int MulDiv(int a, int b, int c)
{
    if (c == 0)
        return -1;
    const qint64 product = qint64(a) * qint64(b);
    qint64 quotient = product / c;
    // The remainder takes the product's sign, so the test below compares magnitudes. For
    // MulDiv(-7, 1, 2) the quotient is -3 and the remainder -1; twice 1 reaches 2 and the signs
    // differ, so the result is -4.
    const qint64 remainder = product % c;
    // Halves round away from zero, as the Windows MulDiv does.
    if (2 * (remainder < 0 ? -remainder : remainder) >= (c < 0 ? -qint64(c) : qint64(c)))
        quotient += ((product < 0) != (c < 0)) ? -1 : 1;
    if (quotient > INT_MAX || quotient < INT_MIN)
        return -1;
    return int(quotient);
}

// Widths count in quarters of the average character width, heights in eighths of its height; the
// gaps 5, 15 and 13 are plain pixels that do not scale. With a 7 by 16 character, clientWidth is
// 315, promptMaxWidth 287, and a button is 88 (87.5 rounded) by 28.
PromptGeometry promptGeometry(QSize charSize, int promptHeight, int editHeight)
{
    const int x = charSize.width();
    const int y = charSize.height();
    PromptGeometry g;
    g.clientWidth = MulDiv(180, x, 4);
    g.promptMaxWidth = MulDiv(164, x, 4);
    g.prompt = QRect(MulDiv(8, x, 4), MulDiv(8, y, 8), g.promptMaxWidth, promptHeight);
    g.edit =
        QRect(g.prompt.left(), g.prompt.top() + promptHeight + 5, MulDiv(164, x, 4), editHeight);
    const int buttonTop = g.edit.top() + editHeight + 15;
    const int buttonWidth = MulDiv(50, x, 4);
    const int buttonHeight = MulDiv(14, y, 8);
    g.ok = QRect(MulDiv(38, x, 4), buttonTop, buttonWidth, buttonHeight);
    g.cancel = QRect(MulDiv(92, x, 4), buttonTop, buttonWidth, buttonHeight);
    g.clientHeight = g.cancel.top() + g.cancel.height() + 13;
    return g;
}

bool PromptText(const QString &caption, const QString &prompt, bool masked, QString &value)
{
    // Built anew at every call and destroyed with its controls when the call returns.
    QDialog dialog(nullptr, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    dialog.setWindowTitle(caption);
    const QSize charSize = AverageCharSize(dialog.font());

    auto *label = new QLabel(prompt, &dialog);
    label->setObjectName(QStringLiteral("prompt"));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);

    auto *edit = new QLineEdit(&dialog);
    edit->setObjectName(QStringLiteral("edit"));
    QFont editFont = edit->font();
    editFont.setFamily(QStringLiteral("MS Sans Serif"));
    editFont.setStyleHint(QFont::SansSerif);
    edit->setFont(editFont);
    if (masked) {
        edit->setEchoMode(QLineEdit::Password);
        // Each masked character shows as "*", whatever the style's own choice.
        edit->setStyleSheet(QStringLiteral("lineedit-password-character: 42;"));
    }
    // A longer starting value is cut too: 300 characters come back as 255 on "Ok".
    edit->setMaxLength(255);
    edit->setText(value);
    edit->selectAll();
    label->setBuddy(edit);

    auto *ok = new QPushButton(QStringLiteral("Ok"), &dialog);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    cancel->setObjectName(QStringLiteral("cancel"));
    // Enter presses the focused button; with the focus elsewhere it presses "Ok". Escape rejects
    // the dialog, as the cancel button would.
    cancel->setAutoDefault(true);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    // Must equal promptMaxWidth in promptGeometry, which needs the height first; another width
    // could wrap the text into more lines than the label has room for.
    const int maxWidth = MulDiv(164, charSize.width(), 4);
    const int promptHeight = label->heightForWidth(maxWidth);
    const PromptGeometry g = promptGeometry(charSize, promptHeight, edit->sizeHint().height());
    label->setGeometry(g.prompt);
    edit->setGeometry(g.edit);
    ok->setGeometry(g.ok);
    cancel->setGeometry(g.cancel);
    dialog.setFixedSize(g.clientWidth, g.clientHeight);

    // The dialog has no parent to centre over, hence the primary screen's work area.
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), dialog.size());
        frame.moveCenter(screen->availableGeometry().center());
        dialog.move(frame.topLeft());
    }
    edit->setFocus();

    if (dialog.exec() != QDialog::Accepted)
        return false;
    value = edit->text();
    return true;
}

void PostKeyToWindow(QLocalSocket *window, quint16 key, unsigned shift, bool specialKey,
                     int pauseMs)
{
    if (!window || window->state() != QLocalSocket::ConnectedState)
        return;
    // encodeKey keeps the low six shift bits and limits the pause to 0 to 5000 ms, so 9000 goes
    // out as 5000.
    window->write(SingleInstance::encodeKey({key, shift, specialKey, pauseMs}));
    // Posting does not wait for the key to be handled, only for it to leave this process.
    window->waitForBytesWritten(1000);
}
