/*
 * Fixed answers for every session: nothing can listen, and calibration returns 0.
 */
#include "devices/speech_services.h"

bool SttAvailable(int) { return false; }

int SttDoMicrophoneCalibration() { return 0; }
