// The window's keyboard commands: the buttons' mnemonics, Ctrl+O, Ctrl+E, F5, Ctrl+PgUp /
// Ctrl+PgDn and Ctrl+F, from the controls that usually hold the focus, on the real main window
// (under a window manager: the keys go through the platform's own key bindings).
#include "records/RecordGridModel.h"
#include "tests/support/RecordBuilders.h"
#include "tests/support/RecordingSeams.h"
#include "tests/support/ScratchFolder.h"
#include "tests/support/WindowControls.h"
#include "ui/browse/RecordGridView.h"
#include "ui/shell/MainWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>

namespace {

constexpr auto CyrillicO = Qt::Key(0x41E);  // О
constexpr auto CyrillicE = Qt::Key(0x415);  // Е
constexpr auto CyrillicBe = Qt::Key(0x411); // Б

// A key press and release as the keyboard gives it (QTest's own key names take Latin-1 only).
void press(QWidget *target, const QKeySequence &keys)
{
    const QKeyCombination combination = keys[0];
    const Qt::Key key = combination.key();
    const QString text =
        key > 0xFF && key < Qt::Key_Escape ? QString(QChar(key).toLower()) : QString();
    QTest::sendKeyEvent(QTest::Click, target, key, text, combination.keyboardModifiers());
}

class Window {
public:
    Window() : form(MainWindow::Options{&seams, false})
    {
        form.show();
        form.activateWindow();
    }
    // A year of two records loaded as a fetch leaves it: the tree on March (today's month).
    bool open()
    {
        if (!QTest::qWaitForWindowActive(&form))
            return false;
        form.browse()->setFaultRecords(sharedYearOf(
            {recordLine({"01.03.2010", "10:00", "а"}), recordLine({"02.04.2010", "10:00", "б"})}));
        form.browse()->BaseOpen();
        // The export as a new connection's layout offers it.
        ui(form).Bexport()->setEnabled(true);
        return QTest::qWaitFor([this] { return ui(form).SGDataModel()->listedCount() == 1; });
    }
    QWidget *control(const QString &name) const
    {
        if (name == QLatin1String("tree"))
            return ui(form).TVData();
        if (name == QLatin1String("filter"))
            return ui(form).ed_filter();
        return ui(form).SGData();
    }
    QPushButton *button(const QString &name) const
    {
        if (name == QLatin1String("open"))
            return ui(form).btn_open();
        if (name == QLatin1String("export"))
            return ui(form).Bexport();
        if (name == QLatin1String("overview"))
            return ui(form).Boverview();
        return nullptr;
    }
    // The tree's current node: 0 the year, 1..12 the months.
    int node() const
    {
        const QTreeWidgetItem *root = ui(form).TVData()->topLevelItem(0);
        const QTreeWidgetItem *current = ui(form).TVData()->currentItem();
        return !current || current == root
                   ? 0
                   : root->indexOfChild(const_cast<QTreeWidgetItem *>(current)) + 1;
    }

    RecordingSeams seams;
    MainWindow form;
};

} // namespace

class TestKeyboard : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void commands_data();
    void commands();
    void monthStepsStopAtTheEnds();
    void namedInTooltips();

private:
    std::unique_ptr<ScratchFolder> work_;
};

void TestKeyboard::init()
{
    work_ = std::make_unique<ScratchFolder>();
    QVERIFY(work_->isValid());
}

void TestKeyboard::cleanup()
{
    work_.reset();
}

void TestKeyboard::commands_data()
{
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("focus");    // grid, tree or filter
    QTest::addColumn<QString>("disabled"); // the button disabled first, if any
    // open, export or overview: that button is clicked (and nothing else); reopen: Open clicked
    // with the tree's year; previous / next: the tree's node; filter: the filter has the focus;
    // nothing: none of these.
    QTest::addColumn<QString>("effect");

    const QKeySequence ctrlO(Qt::CTRL | Qt::Key_O), ctrlE(Qt::CTRL | Qt::Key_E);
    const QKeySequence altO(Qt::ALT | CyrillicO), altE(Qt::ALT | CyrillicE),
        altBe(Qt::ALT | CyrillicBe);
    const QKeySequence f5(Qt::Key_F5), ctrlPgUp(Qt::CTRL | Qt::Key_PageUp),
        ctrlPgDn(Qt::CTRL | Qt::Key_PageDown), ctrlF(Qt::CTRL | Qt::Key_F);

    QTest::newRow("Ctrl+O, grid") << ctrlO << "grid"
                                  << ""
                                  << "open";
    QTest::newRow("Ctrl+O, filter") << ctrlO << "filter"
                                    << ""
                                    << "open";
    QTest::newRow("Ctrl+O, Open disabled") << ctrlO << "grid"
                                           << "open"
                                           << "nothing";
    QTest::newRow("Alt+О, tree") << altO << "tree"
                                 << ""
                                 << "open";
    QTest::newRow("Alt+О, Open disabled") << altO << "tree"
                                          << "open"
                                          << "nothing";
    QTest::newRow("Ctrl+E, grid") << ctrlE << "grid"
                                  << ""
                                  << "export";
    QTest::newRow("Ctrl+E, tree") << ctrlE << "tree"
                                  << ""
                                  << "export";
    // The field's own Ctrl+E (to the line's end) gives way to the window's command.
    QTest::newRow("Ctrl+E, filter") << ctrlE << "filter"
                                    << ""
                                    << "export";
    QTest::newRow("Ctrl+E, Export disabled") << ctrlE << "filter"
                                             << "export"
                                             << "nothing";
    QTest::newRow("Alt+Е, grid") << altE << "grid"
                                 << ""
                                 << "export";
    QTest::newRow("Alt+Б, grid") << altBe << "grid"
                                 << ""
                                 << "overview";
    QTest::newRow("Alt+Б, Overview disabled") << altBe << "grid"
                                              << "overview"
                                              << "nothing";
    QTest::newRow("F5, grid") << f5 << "grid"
                              << ""
                              << "reopen";
    QTest::newRow("F5, filter") << f5 << "filter"
                                << ""
                                << "reopen";
    QTest::newRow("F5, Open disabled") << f5 << "grid"
                                       << "open"
                                       << "nothing";
    QTest::newRow("Ctrl+PgUp, grid") << ctrlPgUp << "grid"
                                     << ""
                                     << "previous";
    QTest::newRow("Ctrl+PgUp, tree") << ctrlPgUp << "tree"
                                     << ""
                                     << "previous";
    QTest::newRow("Ctrl+PgDn, tree") << ctrlPgDn << "tree"
                                     << ""
                                     << "next";
    QTest::newRow("Ctrl+PgDn, filter") << ctrlPgDn << "filter"
                                       << ""
                                       << "next";
    QTest::newRow("Ctrl+F, grid") << ctrlF << "grid"
                                  << ""
                                  << "filter";
    QTest::newRow("Ctrl+F, tree") << ctrlF << "tree"
                                  << ""
                                  << "filter";
}

void TestKeyboard::commands()
{
    QFETCH(QKeySequence, keys);
    QFETCH(QString, focus);
    QFETCH(QString, disabled);
    QFETCH(QString, effect);
    Window w;
    QVERIFY(w.open());
    QCOMPARE(w.node(), 3);
    QVERIFY(ui(w.form).btn_open()->isEnabled());
    QVERIFY(ui(w.form).Bexport()->isEnabled());
    if (QPushButton *off = w.button(disabled))
        off->setEnabled(false);
    // The year field names another year than the one shown.
    const int shownYear = ui(w.form).TVData()->topLevelItem(0)->text(0).toInt();
    ui(w.form).SEyear()->setValue(shownYear + 3);
    QWidget *target = w.control(focus);
    target->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), target);

    QSignalSpy open(ui(w.form).btn_open(), &QAbstractButton::clicked);
    QSignalSpy exporting(ui(w.form).Bexport(), &QAbstractButton::clicked);
    QSignalSpy overview(ui(w.form).Boverview(), &QAbstractButton::clicked);
    int yearAtOpen = 0;
    connect(ui(w.form).btn_open(), &QAbstractButton::pressed, this,
            [&] { yearAtOpen = ui(w.form).SEyear()->value(); });
    press(target, keys);

    // A mnemonic clicks its button as a mouse would, pressed for a moment first.
    const bool opens = effect == QLatin1String("open") || effect == QLatin1String("reopen");
    QTRY_COMPARE(open.count(), opens ? 1 : 0);
    QTRY_COMPARE(exporting.count(), effect == QLatin1String("export") ? 1 : 0);
    QTRY_COMPARE(overview.count(), effect == QLatin1String("overview") ? 1 : 0);
    if (effect == QLatin1String("nothing")) {
        // Past the moment a click would have taken.
        QTest::qWait(300);
        QCOMPARE(open.count() + exporting.count() + overview.count(), 0);
        QCOMPARE(ui(w.form).SEyear()->value(), shownYear + 3);
    }
    if (effect == QLatin1String("open"))
        QCOMPARE(yearAtOpen, shownYear + 3);
    if (effect == QLatin1String("reopen"))
        QCOMPARE(yearAtOpen, shownYear);
    const int node = effect == QLatin1String("previous") ? 2
                     : effect == QLatin1String("next")   ? 4
                                                         : 3;
    QCOMPARE(w.node(), node);
    if (effect == QLatin1String("previous") || effect == QLatin1String("next")) {
        // The grid follows the tree as after a click on the node.
        QTRY_COMPARE(ui(w.form).SGDataModel()->listedCount(), node == 4 ? 1 : 0);
    }
    if (effect == QLatin1String("filter"))
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(ui(w.form).ed_filter()));
    else if (!opens && effect != QLatin1String("export") && effect != QLatin1String("overview"))
        QCOMPARE(QApplication::focusWidget(), target);
}

void TestKeyboard::monthStepsStopAtTheEnds()
{
    // The nodes in order: the year, January .. December; the steps stop at both ends.
    Window w;
    QVERIFY(w.open());
    QTreeWidgetItem *root = ui(w.form).TVData()->topLevelItem(0);
    const QKeySequence up(Qt::CTRL | Qt::Key_PageUp), down(Qt::CTRL | Qt::Key_PageDown);
    ui(w.form).TVData()->setFocus();
    ui(w.form).TVData()->setCurrentItem(root->child(0));
    press(ui(w.form).TVData(), up);
    QCOMPARE(w.node(), 0);
    press(ui(w.form).TVData(), up);
    QCOMPARE(w.node(), 0);
    press(ui(w.form).TVData(), down);
    QCOMPARE(w.node(), 1);
    ui(w.form).TVData()->setCurrentItem(root->child(11));
    press(ui(w.form).TVData(), down);
    QCOMPARE(w.node(), 12);
    // Without a loaded year the keys do nothing.
    w.form.browse()->setFaultRecords({});
    w.form.browse()->BaseOpen();
    QCOMPARE(ui(w.form).TVData()->topLevelItemCount(), 0);
    press(ui(w.form).SGData(), down);
    QCOMPARE(ui(w.form).TVData()->topLevelItemCount(), 0);

    // The short layout of old connections has the month box instead of the tree: the keys step
    // it, stopping at January and December.
    w.form.browse()->setShown(false);
    w.form.fetchBar()->setOldConnection(true);
    QComboBox *month = ui(w.form).cb_mon();
    month->setFocus();
    month->setCurrentIndex(1);
    const std::pair<QKeySequence, int> steps[] = {{up, 0}, {up, 0}, {down, 1}};
    for (const auto &[keys, expected] : steps) {
        press(ui(w.form).btn_open(), keys);
        QCOMPARE(month->currentIndex(), expected);
    }
    month->setCurrentIndex(11);
    press(ui(w.form).btn_open(), down);
    QCOMPARE(month->currentIndex(), 11);
}

void TestKeyboard::namedInTooltips()
{
    // Each button names its keys; its text carries the mnemonic.
    Window w;
    QVERIFY(w.open());
    const struct {
        QPushButton *button;
        QString text;
        QStringList keys;
    } cases[] = {
        {ui(w.form).btn_open(), QStringLiteral("&Отвори"), {"Ctrl+O", "Alt+О", "F5"}},
        {ui(w.form).Bexport(), QStringLiteral("&Експорт"), {"Ctrl+E", "Alt+Е"}},
        {ui(w.form).Boverview(), QStringLiteral("О&бзор"), {"Alt+Б"}},
    };
    for (const auto &c : cases) {
        QCOMPARE(c.button->text(), c.text);
        for (const QString &key : c.keys)
            QVERIFY2(c.button->toolTip().contains(key), qPrintable(c.button->toolTip()));
    }
    QVERIFY(ui(w.form).TVData()->toolTip().contains(QStringLiteral("Ctrl+PgUp")));
    QVERIFY(ui(w.form).TVData()->toolTip().contains(QStringLiteral("Ctrl+PgDn")));
}

QTEST_MAIN(TestKeyboard)
#include "tst_keyboard.moc"
