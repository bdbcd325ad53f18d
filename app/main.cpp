#include "app/Unit1.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <clocale>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    // QApplication took the user's locale for the C library too. Numbers the program writes
    // through C library calls (the workbook's widths and heights) must keep the decimal point
    // whatever the locale; texts, dates and collation use QLocale, which this does not touch.
    std::setlocale(LC_NUMERIC, "C");

    // Qt's own dialog texts (file dialog, message-box buttons) in Bulgarian, like the rest.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Bulgarian), QStringLiteral("qtbase"),
                          QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTranslator);

    TForm1 form;
    if (!form.startedUp())
        return 0;
    form.show();
    return app.exec();
}
