/*
 * Builds form pieces with fixed heights, so that panels using them line up.
 */
#include "ui/shell/FormParts.h"

#include <QComboBox>
#include <QLabel>
#include <QVBoxLayout>

namespace FormParts {

// Caption and field move into a new widget, which owns them from then on; the caller places that
// widget instead.
QWidget *captioned(QWidget *parent, QLabel *caption, QWidget *field)
{
    auto *part = new QWidget(parent);
    auto *column = new QVBoxLayout(part);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    caption->setParent(part);
    caption->setFixedHeight(16);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    caption->setBuddy(field);
    // A name the field already has is kept. The ampersand marks the shortcut key and would disturb
    // a screen reader; it is removed from a copy, not from the caption.
    if (field->accessibleName().isEmpty())
        field->setAccessibleName(caption->text().remove(u'&'));
    field->setParent(part);
    column->addWidget(caption);
    column->addWidget(field);
    return part;
}

QComboBox *comboBox(QWidget *parent, const char *name, int width, int visibleRows)
{
    auto *box = new QComboBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setEditable(false);
    box->setStyleSheet(QStringLiteral("QComboBox { combobox-popup: 0; }"));
    box->setMaxVisibleItems(visibleRows);
    box->setFixedSize(width, 22);
    return box;
}

} // namespace FormParts
