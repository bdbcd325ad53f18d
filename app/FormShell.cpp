// TForm1 handlers of the single-instance hand-over.
#include "app/Unit1.h"

void TForm1::setupShell() {}
bool TForm1::handOverToRunningInstance() { return false; }
void TForm1::FormKeyPress(QChar) {}
