#include "ConverterChoice.h"

#include "Settings.h"

void ConverterChoice::Save() const
{
    WriteConfigInt(Key(), mode);
}
