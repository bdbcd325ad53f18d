// TForm1 handler of Export.
#include "app/Unit1.h"

void TForm1::setupExport() {}
void TForm1::BexportClick() {}
