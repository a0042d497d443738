#pragma once
// A compiled script put into an install as the end-to-end tests of the
// script editor and debugger need it: the source compiled, stored as the
// scripts file the program reads, and the text the editor and the debugger
// show of it, with the line that holds a word.
#include "program_run.h"

#include "platform/text.h"
#include "script/script_store.h"
#include "script_editor/script_compiler.h"
#include "script_editor/script_text_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <vector>

namespace script_install {

// Compiles `source`, stores it at `scripts_file` (0600) and gives back the
// script's text as the editor and the debugger show it. Call under
// ASSERT_NO_FATAL_FAILURE.
inline void install_script(const std::string& scripts_file, const std::string& source, const char16_t* name,
                           std::u16string* text) {
    std::vector<CompileDiagnostic> diagnostics;
    ScriptRecord* script = Compile_script_text_bytes(source, name, diagnostics);
    ASSERT_NE(script, nullptr) << (diagnostics.empty() ? "" : Utf16ToUtf8(diagnostics[0].text));
    std::string image;
    const bool built = Build_scripts_image(script, nullptr, &image);
    const bool written = Script_text_lines(script, *text);
    Free_script(script, 1);
    ASSERT_TRUE(built);
    ASSERT_TRUE(written);
    program_run::WriteFileBytes(scripts_file, image);
    ASSERT_EQ(::chmod(scripts_file.c_str(), 0600), 0) << scripts_file;
}

// The install's scripts file.
inline std::string scripts_file(const program_run::Install& install) { return install.folder + "/Config/SCRIPTS.BIN"; }

// The 1-based line of such a text that holds `needle`; 0 when none does.
inline std::uint32_t line_of(const std::u16string& text, const std::u16string& needle) {
    const std::size_t at = text.find(needle);
    if (at == std::u16string::npos) return 0;
    std::uint32_t line = 1;
    for (std::size_t i = 0; i < at; ++i)
        if (text[i] == u'\n') ++line;
    return line;
}

}  // namespace script_install
