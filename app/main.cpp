#include "app/Unit1.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);

    // Qt's own dialog texts (file dialog, message-box buttons) in Bulgarian, like the rest.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Bulgarian), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTranslator);

    TForm1 form;
    if (!form.startedUp())
        return 0;
    form.show();
    return app.exec();
}
