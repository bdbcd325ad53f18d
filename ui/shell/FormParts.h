#pragma once

#include <QString>

class QComboBox;
class QLabel;
class QWidget;

// Small builders shared by the panels: a caption above its field, and the drop-down lists of
// the window.
namespace FormParts {

// A caption of 16 pixels above field, the caption the field's buddy and accessible name.
QWidget *captioned(QWidget *parent, QLabel *caption, QWidget *field);

// A drop-down list with 16-pixel rows that opens as a plain list of at most visibleRows rows
// with a scroll bar. Styles that open the list over the box (Fusion) ignore the row count unless
// the style sheet asks for a plain list.
QComboBox *comboBox(QWidget *parent, const char *name, int width, int visibleRows);

} // namespace FormParts
