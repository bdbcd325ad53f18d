/*
 * Turns the name of a control into a typed pointer, so a test can read or drive a window it knows
 * only from outside. Nearly every accessor goes through one checked lookup, which follows the tree
 * of QObject children; the fetch and the grid's model have looser lookups that may give null. A
 * free function wraps a window for use within a single expression, and another gives positions
 * that can be compared between controls held by different parents.
 */
#pragma once

// The main window's controls as a test finds them: by object name, as users' tools and the
// accessibility layer do, never through the window's members.

#include "records/RecordFilter.h"
#include "records/RecordGridModel.h"
#include "retrieval/YearFetch.h"
#include "ui/browse/BrowsePanel.h"
#include "ui/browse/DetailPanel.h"
#include "ui/browse/RecordGridView.h"
#include "ui/export/ExportController.h"
#include "ui/fetch/FetchBar.h"
#include "ui/fetch/Gauge.h"
#include "ui/overview/OverviewController.h"
#include "ui/overview/OverviewPanel.h"
#include "ui/settings/SettingsPanel.h"
#include "ui/shell/FloatingPanel.h"
#include "ui/shell/MainWindow.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QtGlobal>

// No control is remembered: each call searches the window's children again, so a control replaced
// meanwhile is found in its new form. A pointer kept by the test gets no such renewal and dangles
// once its control is deleted.
class WindowControls {
public:
    explicit WindowControls(const QWidget &window) : window_(&window) {}

    // The named control; the test ends with the name when the window has none of that name.
    template <class T> T *find(const char *name) const
    {
        // The search goes down through all levels and ignores visibility, so controls on hidden
        // panels are found too. Name and type must both fit: a QLabel named btn_open would count
        // as absent for find<QPushButton>("btn_open"). The name is compared with its case.
        T *found = window_->findChild<T *>(QLatin1String(name));
        if (!found)
            qFatal("the window has no %s named %s", T::staticMetaObject.className(), name);
        // Never null, since qFatal does not return; callers can dereference the result unchecked.
        return found;
    }

    QTreeWidget *TVData() const { return find<QTreeWidget>("TVData"); }
    QLabel *Label20() const { return find<QLabel>("Label20"); }
    QComboBox *cb_mon() const { return find<QComboBox>("cb_mon"); }
    QLabel *Label18() const { return find<QLabel>("Label18"); }
    QSpinBox *SEyear() const { return find<QSpinBox>("SEyear"); }
    QLabel *Label19() const { return find<QLabel>("Label19"); }
    QComboBox *cb_link() const { return find<QComboBox>("cb_link"); }
    QPushButton *btn_open() const { return find<QPushButton>("btn_open"); }
    QPushButton *Bexport() const { return find<QPushButton>("Bexport"); }
    QToolButton *ImageSet() const { return find<QToolButton>("ImageSet"); }
    QLabel *listingTitle() const { return find<QLabel>("listingTitle"); }
    QGroupBox *progressStrip() const { return find<QGroupBox>("progressStrip"); }
    Gauge *progressGauge() const { return find<Gauge>("progressGauge"); }
    QLabel *progressText() const { return find<QLabel>("progressText"); }
    RecordGridView *SGData() const { return find<RecordGridView>("SGData"); }
    QFrame *panel_Detaili() const { return find<QFrame>("panel_Detaili"); }
    // Asking for QFrame also accepts a class derived from it; the caller then sees just the base
    // interface.
    QFrame *PanelSetings() const { return find<QFrame>("PanelSetings"); }
    // The fetch under way or last run; null before the first Open.
    YearFetch *yearFetch() const
    {
        // Searched directly rather than through find(), which would abort the whole test run where
        // a missing fetch is a normal state. Callers must check for null.
        return window_->findChild<YearFetch *>(QStringLiteral("yearFetch"));
    }
    QPushButton *btn_cancel() const { return find<QPushButton>("btn_cancel"); }
    // Timers are no widgets, yet the lookup reaches them as named QObjects below the window.
    QTimer *transferTimer() const { return find<QTimer>("transferTimer"); }
    QTimer *treeChangeDelay() const { return find<QTimer>("treeChangeDelay"); }
    QGroupBox *gb_in() const { return find<QGroupBox>("gb_in"); }
    QLineEdit *ed_inDate() const { return find<QLineEdit>("ed_inDate"); }
    QLineEdit *ed_inHM() const { return find<QLineEdit>("ed_inHM"); }
    QPlainTextEdit *memo_in() const { return find<QPlainTextEdit>("memo_in"); }
    QLineEdit *ed_atc() const { return find<QLineEdit>("ed_atc"); }
    QGroupBox *gb_out() const { return find<QGroupBox>("gb_out"); }
    QLineEdit *ed_outDate() const { return find<QLineEdit>("ed_outDate"); }
    QLineEdit *ed_outHM() const { return find<QLineEdit>("ed_outHM"); }
    QPlainTextEdit *memo_out() const { return find<QPlainTextEdit>("memo_out"); }
    QPlainTextEdit *memo_note() const { return find<QPlainTextEdit>("memo_note"); }
    QPushButton *btn_close() const { return find<QPushButton>("btn_close"); }
    QLabel *Label9() const { return find<QLabel>("Label9"); }
    QLabel *Label10() const { return find<QLabel>("Label10"); }
    QLabel *Label11() const { return find<QLabel>("Label11"); }
    QLabel *Label12() const { return find<QLabel>("Label12"); }
    QLabel *Label13() const { return find<QLabel>("Label13"); }
    QLabel *Label14() const { return find<QLabel>("Label14"); }
    QLabel *Label15() const { return find<QLabel>("Label15"); }
    QLabel *Label16() const { return find<QLabel>("Label16"); }
    QGroupBox *GBftp() const { return find<QGroupBox>("GBftp"); }
    QComboBox *cb_connName() const { return find<QComboBox>("cb_connName"); }
    QPushButton *BsetAdd() const { return find<QPushButton>("BsetAdd"); }
    QPushButton *BsetDel() const { return find<QPushButton>("BsetDel"); }
    QComboBox *cb_linkType() const { return find<QComboBox>("cb_linkType"); }
    QLineEdit *EfileSuffix() const { return find<QLineEdit>("EfileSuffix"); }
    QLabel *fileNameLabel() const { return find<QLabel>("fileNameLabel"); }
    QLineEdit *EftpHost() const { return find<QLineEdit>("EftpHost"); }
    QLineEdit *EftpUser() const { return find<QLineEdit>("EftpUser"); }
    QLineEdit *EftpPass() const { return find<QLineEdit>("EftpPass"); }
    QLineEdit *EftpDir() const { return find<QLineEdit>("EftpDir"); }
    QCheckBox *ChBftpPassMode() const { return find<QCheckBox>("ChBftpPassMode"); }
    QCheckBox *ChBsocks5() const { return find<QCheckBox>("ChBsocks5"); }
    QCheckBox *ChBtls() const { return find<QCheckBox>("ChBtls"); }
    QLineEdit *edt_Socks5() const { return find<QLineEdit>("edt_Socks5"); }
    QPushButton *BsetOk() const { return find<QPushButton>("BsetOk"); }
    QPushButton *BsetSave() const { return find<QPushButton>("BsetSave"); }
    QPushButton *BsetClose() const { return find<QPushButton>("BsetClose"); }
    QLineEdit *ed_filter() const { return find<QLineEdit>("ed_filter"); }
    QCheckBox *cb_onlyOpen() const { return find<QCheckBox>("cb_onlyOpen"); }
    QLabel *Label_shown() const { return find<QLabel>("Label_shown"); }
    RecordFilter *recordFilter() const { return find<RecordFilter>("recordFilter"); }
    QPushButton *Boverview() const { return find<QPushButton>("Boverview"); }
    // The object name starts with a capital here, unlike the accessor; changing either case in the
    // string would make the lookup fail.
    OverviewPanel *overviewPanel() const { return find<OverviewPanel>("OverviewPanel"); }
    QPushButton *BsetPassword() const { return find<QPushButton>("BsetPassword"); }
    QPushButton *BclearCache() const { return find<QPushButton>("BclearCache"); }
    QToolButton *btn_fieldEquals() const { return find<QToolButton>("btn_fieldEquals"); }
    RecordGridModel *SGDataModel() const
    {
        // Reached through the view, not by name. A missing view aborts in SGData(), but a view
        // with no model, or with one of another class such as a proxy, gives null here.
        return qobject_cast<RecordGridModel *>(SGData()->model());
    }

private:
    // Not owned; the window must outlive this object. Const is enough, because findChild() on a
    // const parent still returns a child that can be changed.
    const QWidget *window_;
};

// Meant for calls such as ui(window).btn_open()->click(): the wrapper is a temporary, but the
// pointer it hands out belongs to the window's tree and outlasts it.
inline WindowControls ui(const QWidget &window)
{
    return WindowControls(window);
}

// A control's rectangle in its window's coordinates, whatever panel part holds it.
inline QRect inWindow(const QWidget *control)
{
    // geometry() would be relative to the direct parent, so the control's own origin is mapped up
    // instead: a control at (10, 5) in a panel at (200, 40) of the window starts at (210, 45). The
    // window meant is the control's own top-level one, which is an ancestor or the control itself,
    // as mapTo() requires.
    return QRect(control->mapTo(control->window(), QPoint(0, 0)), control->size());
}
