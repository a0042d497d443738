#pragma once
// replay --reformat: after each screen of a trace, the reformatter's runtime
// runs over the headless session's screen as the program runs it after a
// display update, and the group chosen, its verification report and the
// reformatted rows and cursor are printed.

#include "session/emulation_types.h"

#include <string>
#include <vector>

class ReformatReplay {
public:
    // Reads REFORMAT.BIN; false (with a message on stderr) when it cannot.
    bool Load(const std::string& path);
    // The session's screen after a host record: rows as UTF-8 text, the
    // cursor (0-based). The headless session 0 is taken to run the
    // emulation type given (the terminal core sets it when a host connects).
    void After_screen(const std::vector<std::string>& rows, int cursor_row, int cursor_column,
                      EmulationType emulation_type);
    // Frees the definitions (the port tables stay as the replay bound them).
    ~ReformatReplay();

private:
    int screen_number_ = 0;
};
