// TForm1 handlers of Open and the transfer monitor.
#include "app/Unit1.h"

void TForm1::setupRetrieval() {}
void TForm1::btn_openClick() {}
void TForm1::Timer1Timer() {}
