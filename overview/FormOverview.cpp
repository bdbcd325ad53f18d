// TForm1 handlers of the overview: the "Обзор" button, the overview panel and its bar clicks.
#include "app/Unit1.h"
#include "overview/OverviewBuilder.h"
#include "overview/OverviewPanel.h"
#include "records/MatchHighlightDelegate.h"
#include "records/RecordGridModel.h"
#include "records/RecordGridView.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace {

// The panel covers the window below the top row; the top row stays usable.
constexpr int PanelTop = 56;
constexpr int PanelMargin = 7;

// Keeps the panel over the window's browsing area as the window resizes, and shows the button
// only with the tree: the layout of old connections has no listing to look at.
class OverviewFollowsWindow : public QObject {
public:
    OverviewFollowsWindow(QWidget *form, QWidget *tree, QWidget *panel, QWidget *button)
        : QObject(form), form_(form), tree_(tree), panel_(panel), button_(button)
    {
        form->installEventFilter(this);
        tree->installEventFilter(this);
        button->setVisible(!tree->isHidden());
        fit();
    }

    void fit()
    {
        panel_->setGeometry(PanelMargin, PanelTop, std::max(0, form_->width() - 2 * PanelMargin),
                            std::max(0, form_->height() - PanelTop - PanelMargin));
    }

protected:
    // Only the widgets given are touched: the window's own members are gone while it closes.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == form_ && event->type() == QEvent::Resize) {
            fit();
        } else if (watched == tree_ && (event->type() == QEvent::ShowToParent ||
                                        event->type() == QEvent::HideToParent)) {
            const bool visible = event->type() == QEvent::ShowToParent;
            button_->setVisible(visible);
            if (!visible)
                panel_->hide();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QWidget *form_;
    QWidget *tree_;
    QWidget *panel_;
    QWidget *button_;
};

} // namespace

void TForm1::setupOverview()
{
    Boverview = new QPushButton(QStringLiteral("О&бзор"), this);
    Boverview->setObjectName(QStringLiteral("Boverview"));
    Boverview->setAccessibleName(QStringLiteral("Обзор"));
    Boverview->setGeometry(660, 25, 75, 24);

    overviewPanel = new OverviewPanel(this);
    overviewPanel->hide();
    overviewBuilder_ = new OverviewBuilder(this);
    new OverviewFollowsWindow(this, TVData, overviewPanel, Boverview);

    connect(Boverview, &QPushButton::clicked, this, [this] { BoverviewClick(); });
    connect(overviewBuilder_, &OverviewBuilder::finished, this, [this] { OverviewDone(); });
    connect(overviewPanel, &OverviewPanel::closeRequested, this, [this] { OverviewClose(); });
    connect(overviewPanel, &OverviewPanel::monthClicked, this,
            [this](int month, bool openOnly) { OverviewMonthClick(month, openOnly); });
    connect(overviewPanel, &OverviewPanel::textClicked, this,
            [this](const OverviewStats::Entry &entry) { OverviewTextClick(entry); });
}

void TForm1::BoverviewClick()
{
    overviewPanel->show();
    overviewPanel->raise();
    overviewPanel->setFocus();
    OverviewFollowListing();
}

void TForm1::OverviewFollowListing()
{
    if (!overviewPanel->isVisible())
        return;
    // The year of the tree, whatever period is selected, narrowed as the listing is: by the
    // filter the listing was made with and "Само незакрити".
    const QTreeWidgetItem *year = TVData->topLevelItem(0);
    if (!year || FaultRecords->isEmpty()) {
        OverviewClose();
        return;
    }
    const FilterQuery query = highlight_->query();
    overviewBuilder_->start(FaultRecords, ListRecords(*FaultRecords, true, 0), query);
    overviewPanel->showPending(OverviewBuilder::title(nodeName(year), query));
}

void TForm1::OverviewDone()
{
    if (!overviewPanel->isVisible())
        return;
    overviewPanel->setStats(overviewBuilder_->stats());
    // The month on show in the grid is marked in the monthly chart.
    QTreeWidgetItem *node = TVData->currentItem();
    overviewPanel->setSelectedMonth(node && node->parent() ? node->parent()->indexOfChild(node) + 1
                                                           : 0);
}

void TForm1::OverviewClose()
{
    overviewBuilder_->cancel();
    overviewPanel->hide();
    SGData->setFocus();
}

void TForm1::OverviewMonthClick(int month, bool openOnly)
{
    QTreeWidgetItem *root = TVData->topLevelItem(0);
    QTreeWidgetItem *node = root ? root->child(month - 1) : nullptr;
    if (!node)
        return;
    if (openOnly)
        cb_onlyOpen->setChecked(true);
    TVData->setCurrentItem(node);
    OverviewClose();
}

void TForm1::OverviewTextClick(const OverviewStats::Entry &entry)
{
    // Exactly the records the bar counted: its field's text as the overview compared it, in the
    // year the overview covers, with the filter and "Само незакрити" it was computed with.
    if (entry.firstRecord >= FaultRecords->size())
        return;
    const QByteArray key =
        RecordFiltering::fieldKey(FieldView(FaultRecords->at(entry.firstRecord), int(entry.field)));
    if (QTreeWidgetItem *year = TVData->topLevelItem(0))
        TVData->setCurrentItem(year);
    setFieldEquals(FilterQuery::FieldEquals{entry.field, key, entry.text});
    OverviewClose();
}
