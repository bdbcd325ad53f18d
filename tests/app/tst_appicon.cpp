// The program's own icon: embedded in every size the theme gets, drawn (not blank), and the one
// the windows get where the desktop theme has none.
#include "ui/shell/AppIcon.h"

#include <QApplication>
#include <QImage>
#include <QtTest>

class TestAppIcon : public QObject {
    Q_OBJECT
private slots:
    void embeddedSizes_data()
    {
        QTest::addColumn<int>("size");
        for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
            QTest::newRow(qPrintable(QStringLiteral("%1x%1").arg(size))) << size;
    }
    void embeddedSizes()
    {
        QFETCH(int, size);
        const QIcon icon = embeddedApplicationIcon();
        QVERIFY(!icon.isNull());
        QVERIFY2(icon.availableSizes().contains(QSize(size, size)),
                 qPrintable(QDebug::toString(icon.availableSizes())));
        // The rendered picture itself, not a scaled neighbour: opaque pixels at the sheet's
        // outline and transparent corners.
        const QImage image = icon.pixmap(QSize(size, size), 1.0).toImage();
        QCOMPARE(image.size(), QSize(size, size));
        int opaque = 0;
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                opaque += qAlpha(image.pixel(x, y)) > 200;
        QVERIFY2(opaque > size * size / 4, qPrintable(QString::number(opaque)));
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
    }

    // Without an icon theme that knows the program, its windows show the embedded icon.
    void windowIconWithoutTheme()
    {
        QIcon::setThemeSearchPaths({});
        const QIcon icon = applicationIcon();
        QVERIFY(!icon.isNull());
        QCOMPARE(icon.availableSizes(), embeddedApplicationIcon().availableSizes());
    }
};

QTEST_MAIN(TestAppIcon)
#include "tst_appicon.moc"
