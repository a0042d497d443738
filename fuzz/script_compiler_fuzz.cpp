// Script-text files (".qvk", copied between users and devices): compiled
// whole in each encoding. Every diagnostic keeps its length; what compiles is
// written, and a written text that compiles writes back the same text; the
// script also survives its scripts-file record.
#include "script/script_store.h"
#include "script_editor/script_compiler.h"
#include "script_editor/script_text_writer.h"
#include "script_editor/script_validation.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace {

ScriptRecord* compile(std::string_view bytes) {
    std::vector<CompileDiagnostic> diagnostics;
    ScriptRecord* s = Compile_script_text_bytes(bytes, u"fuzz.qvk", diagnostics);
    for (const CompileDiagnostic& d : diagnostics)
        if (d.text.size() > SCRIPT_DIAGNOSTIC_TEXT_MAX || d.column > SCRIPT_TEXT_LINE_MAX + 1) __builtin_trap();
    return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Host profiles are not the input: every name exists.
    Script_editor_hooks().Host_profile_exists = [](const std::string&) { return true; };
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    ScriptRecord* first = compile(bytes);
    if (!first) return 0;
    std::u16string text;
    if (Script_text_lines(first, text)) {
        ScriptRecord* second = compile(Script_text_file_image(text));
        if (second) {
            std::u16string again;
            if (!Script_text_lines(second, again) || again != text) __builtin_trap();
            Free_script(second, 1);
        }
    }
    // The scripts file gives a script without actions a Return on reading.
    std::string image;
    if (first->actions && Build_scripts_image(first, nullptr, &image)) {
        ScriptRecord* stored = nullptr;
        ScriptReadState state;
        if (Read_scripts_image(image, &stored, nullptr, nullptr, &state) != ScriptsImageStatus::Loaded || !stored ||
            !Compare_scripts(first, stored))
            __builtin_trap();
        Free_script(stored, 1);
    }
    Free_script(first, 1);
    return 0;
}
