#pragma once
// The order in which start-up loads the extension modules, and the creation
// functions of their wrappers. A wrapper's creation function is set by the
// subsystem that owns that extension type; a type whose function is not set
// is skipped (its global pointer stays null, as for a module that failed).

#include "foundation/extensions.h"

#include <string>

// Creation functions by type (null: the type is not offered yet).
extern ExtensionFactory g_ExtensionFactories[EXTENSION_TYPE_COUNT];

// The device extension, from the install folder.
void LoadDeviceExtension(CExtensions& manager, const std::u16string& folder);
// SSL and SSH from the modules their registry keys name, then whichever is
// still missing from the install folder; then the scanner, the network
// extension (only with `network_extension`), the magnetic-stripe reader, the
// printer and the RFID reader from the install folder.
void LoadCommunicationExtensions(CExtensions& manager, const std::u16string& folder, bool network_extension);
// One more attempt at the network extension from the install folder; true
// when it is loaded (now or before).
bool RetryNetworkExtension(CExtensions& manager, const std::u16string& folder);
// The speech engines, after the device extensions: each from the module its
// registry key names (inside the program folder only), else the program
// folder's Sayburn.dll then Sayburn2.dll, and Harkwell.dll. An engine that is
// not available for session 0 is shut down and dropped; when both remain the
// recogniser speaks its prompts through the text-to-speech engine.
void LoadSpeechExtensions(CExtensions& manager);
// The global pointers cleared in the order the destructor shuts them down.
void ClearExtensionPointers();
