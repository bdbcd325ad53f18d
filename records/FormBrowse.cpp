// TForm1 handlers of sorting by column heading and of the record detail panel.
#include "app/Unit1.h"

void TForm1::setupBrowse() {}
void TForm1::SGDataDblClick() {}
void TForm1::SGDataMouseUp(Qt::MouseButton, Qt::KeyboardModifiers, int, int) {}
void TForm1::SortStringGrid(RecordGridView *, int) {}
void TForm1::btn_closeClick() {}
