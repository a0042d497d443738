#pragma once
// What the terminal core needs of speech-to-text: whether it can listen for a
// session, and the microphone calibration a local key asks for. Until the
// speech-to-text extension wrapper exists none is loaded, so it is never
// available and cannot calibrate. The device layer replaces this in place.

bool SttAvailable(int session);
// The engine's calibration with the main window as owner; 0 when not available.
int SttDoMicrophoneCalibration();
