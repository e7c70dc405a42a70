#include "app/ConverterChoice.h"

#include "app/Settings.h"

// Stores the mode as an integer under the record's group/key path.
void ConverterChoice::Save() const { WriteConfigInt(Key(), mode); }
