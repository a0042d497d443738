// Script text: compiling a 5,000-line script (declarations, assignments,
// nested actions, blocks, Calls with named arguments, strings with escapes)
// from its file image, validation included, and writing it back as text.

#include "script_editor/script_compiler.h"
#include "script_editor/script_text_writer.h"
#include "script_editor/script_validation.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// 5,000 lines: the header, then blocks of ten statements.
std::string long_script() {
    std::string text = "Script( Bench )\r\nString( s, True )\r\nString( t )\r\nNumber( n )\r\nBoolean( b )\r\n"
                       "Activate( From_Menu )\r\n";
    int lines = 6;
    int label = 0;
    // Each turn adds 11 script lines and counts 11, so a change to the block must change both
    // numbers here and the step at the end. From 6 header lines the loop makes 454 blocks,
    // labelled L0 to L453, and no label is used twice.
    while (lines + 11 <= 5000) {
        const std::string l = std::to_string(label++);
        text += "Label: L" + l + "\r\n";
        // With the C++ escaping taken off, the script line holds doubled quotes, a doubled
        // backslash and \09.
        text += "    s = \"text \"\"quoted\"\" \\\\ with \\09 escapes " + l + "\"\r\n";
        text += "    n = Number_Plus( String_Length( s ), Number_Multiply( n, 0x1F ) )\r\n";
        text += "    If( b = String_Equal( s, t, 10, TRUE ) )\r\n";
        text += "        Message( String_Combine( \"n = \", Number_To_String_Decimal( n ) ), 2 )\r\n";
        text += "    Else\r\n";
        text += "        Keypress_Key( \"5250\", \"Enter/Send\" )\r\n";
        text += "    End_If\r\n";
        text += "    t = Call( \"Sub\", s, n )\r\n";
        // This line is the named argument of the Call just above it, so the two must stay
        // together.
        text += "        Count  <---  5\r\n";
        text += "    // a comment line " + l + "\r\n";
        lines += 11;
    }
    while (lines < 4999) {
        text += "\r\n";
        ++lines;
    }
    text += "    Return\r\n";
    // The three bytes are the UTF-8 byte order mark, as at the start of a saved file.
    return "\xEF\xBB\xBF" + text;
}

void BM_CompileScriptText(benchmark::State& state) {
    // Any profile name counts as existing, so the result does not depend on the profiles set up on
    // the machine.
    Script_editor_hooks().Host_profile_exists = [](const std::string&) { return true; };
    const std::string image = long_script();
    for (auto _ : state) {
        std::vector<CompileDiagnostic> diagnostics;
        ScriptRecord* s = Compile_script_text_bytes(image, u"Bench.qvk", diagnostics);
        if (!s) state.SkipWithError("the script did not compile");
        benchmark::DoNotOptimize(s);
        // Freeing inside the loop keeps memory level from pass to pass, and its cost is part of
        // the measured time.
        Free_script(s, 1);
    }
    state.SetItemsProcessed(state.iterations() * 5000);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(image.size()));
}
BENCHMARK(BM_CompileScriptText)->Unit(benchmark::kMillisecond);

void BM_WriteScriptText(benchmark::State& state) {
    Script_editor_hooks().Host_profile_exists = [](const std::string&) { return true; };
    std::vector<CompileDiagnostic> diagnostics;
    // Compiled once before the loop, so that only the writing is timed; every pass reads this same
    // record, which is freed after the last one.
    ScriptRecord* s = Compile_script_text_bytes(long_script(), u"Bench.qvk", diagnostics);
    if (!s) {
        state.SkipWithError("the script did not compile");
        return;
    }
    for (auto _ : state) {
        std::u16string text;
        Script_text_lines(s, text);
        const std::string image = Script_text_file_image(text);
        benchmark::DoNotOptimize(image.data());
    }
    state.SetItemsProcessed(state.iterations() * 5000);
    Free_script(s, 1);
}
BENCHMARK(BM_WriteScriptText)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
