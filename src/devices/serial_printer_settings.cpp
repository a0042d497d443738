// The serial printer's live port settings (see the header).
#include "devices/serial_printer_settings.h"

SerialPrinterSettingsRecord SerialPrinterSettings;

void ResetSerialPrinterSettings() { SerialPrinterSettings = SerialPrinterSettingsRecord{}; }
