// TForm1 handlers of the settings panel.
#include "app/Unit1.h"

void TForm1::setupProfiles() {}
void TForm1::ImageSetClick() {}
void TForm1::cb_connNameSelect() {}
void TForm1::cb_linkTypeChange() {}
void TForm1::BsetAddClick() {}
void TForm1::BsetAdd2Click() {}
void TForm1::BsetDelClick() {}
void TForm1::BsetSaveClick() {}
void TForm1::BsetCancelClick() {}
