#include "ui/shell/UiSeams.h"

#include "export/ExportFileName.h"
#include "ui/shell/MyUtils.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <memory>

namespace {

QMessageBox::Icon boxIcon(MessageKind kind)
{
    if (kind == MessageKind::Warning)
        return QMessageBox::Warning;
    if (kind == MessageKind::Error)
        return QMessageBox::Critical;
    return QMessageBox::Information;
}

// The program's title, as the window's own message boxes carry it.
QString boxTitle(QWidget *parent)
{
    return parent ? parent->window()->windowTitle() : QString();
}

// Room the window manager's title bar takes beside the title: the window's icon, the minimise,
// maximise and close buttons and the paddings between them.
constexpr int TitleBarDecoration = 140;

// A message box as wide as its title needs, so that the window manager shows the title whole: a
// box sized to a short text would cut the program's long title in the middle. Bounded by the
// screen's work area.
void fitTitle(QMessageBox &box)
{
    auto *grid = qobject_cast<QGridLayout *>(box.layout());
    if (!grid || box.windowTitle().isEmpty())
        return;
    QFont titleFont = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    titleFont.setBold(true);
    int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + TitleBarDecoration;
    if (const QScreen *screen = box.screen())
        width = std::min(width, screen->availableGeometry().width() - 40);
    grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

} // namespace

void DesktopSeams::ShowMessage(QWidget *parent, MessageKind kind, const QString &text)
{
    QMessageBox box(boxIcon(kind), boxTitle(parent), text, QMessageBox::Ok, parent);
    fitTitle(box);
    box.exec();
}

bool DesktopSeams::askYesNo(QWidget *parent, const QString &text)
{
    QMessageBox box(QMessageBox::Question, boxTitle(parent), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    fitTitle(box);
    return box.exec() == QMessageBox::Yes;
}

bool DesktopSeams::askYesNo(QWidget *parent, MessageKind kind, const QString &text,
                            const QString &question)
{
    QMessageBox box(boxIcon(kind), boxTitle(parent), text, QMessageBox::Yes | QMessageBox::No,
                    parent);
    box.setInformativeText(question);
    box.setDefaultButton(QMessageBox::No);
    fitTitle(box);
    return box.exec() == QMessageBox::Yes;
}

namespace {

// Qt's save dialog adds its default suffix only to a name without any dot; this one adds it to
// every name that does not already end with it, before QFileDialog::accept() checks for an
// existing file.
class SuffixedSaveDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QStringList files = selectedFiles();
        if (files.size() == 1 && !defaultSuffix().isEmpty() && !QFileInfo(files[0]).isDir()) {
            const QString target = withFileSuffix(files[0], defaultSuffix());
            // As if the user had typed the final name: the dialog's selection follows the text
            // (selectFile() leaves a focused name field as it is).
            auto *edit = findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            if (target != files[0] && edit)
                edit->setText(directory().relativeFilePath(target));
        }
        QFileDialog::accept();
    }
};

} // namespace

std::unique_ptr<QFileDialog> createSaveFileDialog(QWidget *parent, const QString &filter,
                                                  const QString &defaultSuffix,
                                                  const QString &initialPath)
{
    auto dialog = std::make_unique<SuffixedSaveDialog>(parent, QString(), initialPath, filter);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setDefaultSuffix(defaultSuffix);
    return dialog;
}

QString DesktopSeams::getSaveFileName(QWidget *parent, const QString &filter,
                                      const QString &initialPath, const QString &defaultSuffix)
{
    const std::unique_ptr<QFileDialog> dialog =
        createSaveFileDialog(parent, filter, defaultSuffix, initialPath);
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        return QString();
    return dialog->selectedFiles().first();
}

void DesktopSeams::openWithDesktop(QObject *context, const QString &path,
                                   std::function<void(bool opened)> done)
{
    // The outcome always arrives through context's event queue, and only once.
    const QPointer<QObject> guard(context);
    auto reported = std::make_shared<bool>(false);
    auto report = [guard, reported, done = std::move(done)](bool opened) {
        if (*reported || !guard)
            return;
        *reported = true;
        QMetaObject::invokeMethod(
            guard.data(), [done, opened] { done(opened); }, Qt::QueuedConnection);
    };
    const QFileInfo file(path);
    if (!file.isFile()) {
        report(false);
        return;
    }
    // Not a child of context: closing the window must not end the opener (with some desktops
    // xdg-open waits for the spreadsheet program).
    auto *process = new QProcess;
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QObject::connect(process, &QProcess::finished, process,
                     [process, report](int code, QProcess::ExitStatus status) {
                         report(status == QProcess::NormalExit && code == 0);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, process,
                     [process, report](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return; // a crash is reported by finished
                         report(false);
                         process->deleteLater();
                     });
    process->start(QStringLiteral("xdg-open"), {file.absoluteFilePath()});
    QTimer::singleShot(openerGraceMs, process, [report] { report(true); });
}

bool DesktopSeams::promptText(const QString &caption, const QString &prompt, bool masked,
                              QString &value)
{
    return PromptText(caption, prompt, masked, value);
}

QDate DesktopSeams::today()
{
    return QDate::currentDate();
}

int DesktopSeams::screenHeight()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // The work area: the screen less the desktop's panels.
    return screen ? screen->availableGeometry().height() : 768;
}
