#pragma once
// What a field of the terminal configuration record does, by the field's
// name (as the configuration commands' catalogue names it); null for a name
// it does not know.

#include <string_view>

const char* ConfigFieldMeaning(std::string_view name);
