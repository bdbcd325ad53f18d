#pragma once

#include "records/RecordFormat.h"
#include "ui/shell/FloatingPanel.h"

class QLineEdit;
class QPlainTextEdit;

// The detail panel: one record's fields, read-only, over the window; Escape or "Затвори" closes
// it and gives the focus back to where the record was chosen (closed()).
class DetailPanel : public FloatingPanel {
    Q_OBJECT
public:
    explicit DetailPanel(QWidget *window);

    // Shows the record's fields and the panel, with the focus on its first field.
    void showRecord(qint64 index, const RecordFieldViews &fields);
    // The record index of the record shown (the panel's tag); -1 before the first.
    qint64 shownRecord() const { return panel_DetailiTag; }
    void btn_closeClick();

signals:
    // The panel closed while it had the focus.
    void closedWithFocus();

private:
    qint64 panel_DetailiTag = -1;
    QLineEdit *ed_inDate;
    QLineEdit *ed_inHM;
    QPlainTextEdit *memo_in;
    QLineEdit *ed_atc;
    QLineEdit *ed_outDate;
    QLineEdit *ed_outHM;
    QPlainTextEdit *memo_out;
    QPlainTextEdit *memo_note;
};
