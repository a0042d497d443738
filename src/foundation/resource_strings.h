#pragma once
// Where the string numbers of the resource module are looked up.
//
// The shell installs the source at start-up, once the resource module is
// loaded; tests install a table of their own. Until a source is installed
// every string number is missing. The source may be called from any thread.

#include "platform/win_types.h"

#include <functional>
#include <optional>
#include <string>

// The UTF-16 text of a string number, or nothing when the module has none.
using ResourceStringSource = std::function<std::optional<std::u16string>(UINT number)>;

// Installs (an empty function removes) the source.
void SetResourceStringSource(ResourceStringSource source);
// The text of a string number through the installed source, uncut.
std::optional<std::u16string> FindResourceString(UINT number);
