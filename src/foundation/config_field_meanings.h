#pragma once
// What a field of the terminal configuration record does, by the field's
// name (as the configuration commands' catalogue names it); null for a name
// it does not know.

#include <string_view>

const char* ConfigFieldMeaning(std::string_view name);

// Whether a search text finds the field: a "group/command" text names its
// command exactly; any other text is found, ignoring ASCII case, in the
// field's name or in what it does ("cookie" finds WebOption15). Blank text
// finds every field.
bool ConfigFieldMatchesSearch(std::string_view name, int group, int command, std::string_view text);
