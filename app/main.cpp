#include "cli/CommandLine.h"
#include "ui/shell/AppIcon.h"
#include "ui/shell/MainWindow.h"
#include "ui/shell/QuitSignals.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <clocale>

int main(int argc, char *argv[])
{
    // The support log (kelmora.* categories, off until QT_LOGGING_RULES turns them on) goes to
    // standard error with time and category; QT_MESSAGE_PATTERN still overrides this.
    qSetMessagePattern(QStringLiteral("%{time yyyy-MM-dd hh:mm:ss.zzz} "
                                      "%{if-category}%{category} %{endif}%{type}: %{message}"));
    // A command or --help/--version runs without a window, before anything needs a display.
    if (CommandLine::wanted(argc, argv))
        return CommandLine::run(argc, argv);
    QApplication app(argc, argv);
    // QApplication took the user's locale for the C library too. Numbers the program writes
    // through C library calls (the workbook's widths and heights) must keep the decimal point
    // whatever the locale; texts, dates and collation use QLocale, which this does not touch.
    std::setlocale(LC_NUMERIC, "C");
    // The icon of every window (title bar, task switcher); the menu entry names the same icon,
    // and on Wayland the compositor finds it through the desktop file's name.
    QApplication::setWindowIcon(applicationIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("kelmora"));

    // Qt's own dialog texts (file dialog, message-box buttons) in Bulgarian, like the rest.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Bulgarian), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTranslator);

    MainWindow form;
    if (!form.startedUp())
        return 0;
    // The end of the session, kill or Ctrl+C: a close that asks nothing, then exit status 0.
    QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::received, &form, [&form] { form.quitNow(); });
    form.show();
    return app.exec();
}
