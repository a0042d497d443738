#pragma once
// What the terminal core needs of speech-to-text: whether it can listen for a
// session. Until the speech-to-text extension wrapper exists none is loaded,
// so it is never available. The device layer replaces this in place.

bool SttAvailable(int session);
