#pragma once
// The checks a script passes before it is saved, imported or built: names,
// variables, activations, every action and value, labels and the nesting of
// If, While and Switch blocks. Each problem is a message box (the editor
// sheet, the import) or a compiler-style line appended to a build-output
// text (the text compiler, the text editor's Build). Errors stop the check at
// the first one; warnings are reported and the check goes on.
//
// User-interface thread only: the build context is one per program.

#include "platform/files.h"
#include "script/script_model.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::uint32_t SCRIPT_VALIDATION_ERROR = 2039;
constexpr std::uint32_t SCRIPT_WARNING_NO_SUCH_SCRIPT = 1003;
constexpr std::uint32_t SCRIPT_WARNING_DIVISION_BY_ZERO = 1004;
constexpr std::uint32_t SCRIPT_WARNING_RESULT_UNUSED = 1005;
constexpr std::uint32_t SCRIPT_WARNING_NO_SUCH_PROFILE = 1007;

// Where messages go: boxes over `owner`, or build lines appended to `buffer`
// (at most `capacity` characters). The validator also leaves the code and,
// where it names one, the line of the last message here.
struct ScriptMessageTarget {
    void* owner = nullptr;
    std::u16string* buffer = nullptr;
    std::size_t capacity = 0;
    std::uint32_t last_code = 0;
    std::uint32_t last_line = 0;
};

// The file the build lines name and the line of the first action in it.
struct ScriptBuildContext {
    std::string file_name;
    std::uint32_t first_action_line = 1;
};
// With a script: the file name is the path after its last separator, and
// the first action's line is the one the text writer puts it on. With none:
// an empty name and line 1.
void Set_validation_build_context(const ScriptRecord* script, std::u16string_view path);
const ScriptBuildContext& Validation_build_context();

// A box through the platform's box queue ("Warning" boxes warn, others
// are errors); the button chosen.
int Script_platform_message_box(void* owner, const std::u16string& text, const std::u16string& caption);
// Whether the host-profile store holds a profile of this name (alias, else
// server address).
bool Script_host_profile_in_store(const std::string& name);

// What the editor's checks and saves ask of the program; the program binds
// its own box, tests put in fakes.
struct ScriptEditorHooks {
    // Returns the button chosen.
    int (*Message_box)(void* owner, const std::u16string& text, const std::u16string& caption) =
        Script_platform_message_box;
    bool (*Host_profile_exists)(const std::string& name) = Script_host_profile_in_store;
    // The writer a script text file's save goes through (tests put in one
    // that fails).
    bool (*Text_file_writer)(std::string_view path, std::string_view bytes, unsigned mode) = WriteFileAtomic;
};
ScriptEditorHooks& Script_editor_hooks();
// Tests: the hooks and the build context back to their defaults.
void Reset_script_validation();

int Report_build_message(const std::u16string& caption, std::u16string text, ScriptMessageTarget& target);
int Report_build_warning(const std::u16string& text, ScriptMessageTarget& target);

bool Validate_script(const ScriptRecord* script, ScriptMessageTarget& target);
bool Validate_script_interactive(const ScriptRecord* script, void* owner);
bool Validate_variable(const ScriptVariable* variable, const ScriptRecord* script, std::uint32_t expected_kind,
                       ScriptMessageTarget& target);
bool Validate_script_action(const ScriptAction* action, const ScriptRecord* script, bool top_level,
                            const std::string& label, ScriptMessageTarget& target);
bool Validate_script_value(const ScriptValue* value, const ScriptRecord* script, std::uint32_t allowed_mask,
                           const std::string& label, ScriptMessageTarget& target);
// The block structure of the actions after `start` (from the first action
// when none) up to `end` (exclusive; the list's end when none); `start_line`
// is the line of the first action walked.
bool Validate_script_blocks(const ScriptRecord* script, const ScriptAction* start, const ScriptAction* end,
                            std::uint32_t start_line, bool in_if, bool in_while, bool in_switch,
                            ScriptMessageTarget& target);
// Warns about each Call to a script that is neither loaded nor the script
// itself.
void Check_script_calls(const ScriptRecord* script, ScriptMessageTarget& target);
