// The stand-in voice engine's terminal-emulation interface module
// (MVDesktopTEInterface.so). Records every call (MVTEInit with its project
// path, MVTESession, MVTEFindScreen, MVTEFindField, ...) and, on a command
// of its control socket "mvinterface" (tools/devfeed), calls the program's
// callbacks from a thread of its own and answers with what they returned:
//   field N COLUMN ROW LENGTH   MVTEGetFieldLoc's answer for field N
//   semantic REQUEST [P...]     SemanticCallback(REQUEST, P...)
//   key CODE                    AppPressKey(CODE)
//   type TEXT                   AppSetText(TEXT)
//   cursor COLUMN ROW           AppSetCursor
//   clear COLUMN ROW LENGTH     AppClearField
//   read COLUMN ROW LENGTH      AppGetDataAtLocation (the text, freed here)
//   screen COLUMN ROW TEXT      ScreenCallback
// Values: init_status and register_status (the answers of MVTEInit and the
// registration, default 0); stall_findscreen 1 holds MVTEFindScreen until it
// is set to 0 again.
#include "devices/voice_engine.h"
#include "platform/text.h"
#include "stand_in_common.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

using stand_in::record;
using stand_in::value;

namespace {

// Connects the program's calls with commands from a control socket. The exported functions record
// each call and keep the callbacks they are given; verb later loads those pointers and calls
// through them on a short-lived thread, then replies with the result. Registration and commands
// can come from different threads, hence the atomic pointers and the mutex around the field table.
// A callback has to be registered before a command that needs it, or the reply is an error.
std::atomic<const MVAppCallbacks*> app{nullptr};
std::atomic<MVSemanticCallback> semantic{nullptr};
std::atomic<MVScreenCallback> screen{nullptr};

struct Field {
    std::int32_t column, row, length;
};
std::mutex fields_lock;
std::map<int, Field> fields;

// Runs of whitespace count as one separator, so verbs that must keep the spacing of their text go
// back to the unsplit string.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

// Base 0 accepts decimal, hexadecimal and octal: "0x10" gives 16 and "010" gives 8. Text that is
// not a number gives 0 without an error.
int number(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 0)); }

// The engine calls back from a thread of its own; the reply waits for it.
std::string on_engine_thread(const std::function<std::string()>& work) {
    // The join before returning is what lets the work use the caller's locals by reference. It
    // also means that a callback which does not return holds up the command.
    std::string reply;
    std::thread engine([&] { reply = work(); });
    engine.join();
    return reply;
}

// True means *reply has been filled in, even with an error. An unknown word, or a wrong number of
// words that reaches the end, gives false and leaves *reply untouched. The callback table is
// loaded once, so the null check and the later calls see the same pointer.
bool verb(const std::string& word, const std::string& rest, std::string* reply) {
    const std::vector<std::string> w = words(rest);
    const MVAppCallbacks* callbacks = app.load();
    if (word == "field" && w.size() == 4) {
        std::lock_guard<std::mutex> hold(fields_lock);
        // A repeated field number replaces the earlier entry. "field 3 10 5 8" puts field 3 at
        // column 10, row 5, with length 8.
        fields[number(w[0])] = Field{number(w[1]), number(w[2]), number(w[3])};
        *reply = "ok";
        return true;
    }
    if (word == "semantic" && !w.empty()) {
        const MVSemanticCallback callback = semantic.load();
        if (!callback) {
            *reply = "error: no semantic callback";
            return true;
        }
        *reply = on_engine_thread([&] {
            std::vector<std::u16string> texts;
            for (std::size_t i = 1; i < w.size(); ++i) texts.push_back(Utf8ToUtf16(w[i]));
            // Pointers are taken only after the last string is added, because a growing vector may
            // move its strings. They stay valid just until the callback returns. "semantic 7 a b"
            // passes request 7 with two pointers.
            std::vector<const char16_t*> pointers;
            for (const std::u16string& t : texts) pointers.push_back(t.c_str());
            const std::int32_t result = callback(static_cast<std::uint32_t>(number(w[0])), pointers.data(),
                                                 static_cast<std::uint32_t>(pointers.size()));
            return "result " + std::to_string(result);
        });
        return true;
    }
    // Tested ahead of the five verbs that go through the table, so their branches can use it
    // without a check. The semantic and screen callbacks are registered separately and have checks
    // of their own.
    if (!callbacks && (word == "key" || word == "type" || word == "cursor" || word == "clear" || word == "read")) {
        *reply = "error: no app callbacks";
        return true;
    }
    if (word == "key" && w.size() == 1) {
        *reply = on_engine_thread([&] {
            // Parsed as unsigned, so a code with the top bit set does not pass through a signed
            // int.
            callbacks->AppPressKey(static_cast<std::uint32_t>(std::strtoul(w[0].c_str(), nullptr, 0)));
            return std::string("ok");
        });
        return true;
    }
    if (word == "type") {
        *reply = on_engine_thread([&] {
            // Takes the whole rest of the line, not the split words, so spaces inside the text
            // survive. The converted string lives until the call returns.
            callbacks->AppSetText(Utf8ToUtf16(rest).c_str());
            return std::string("ok");
        });
        return true;
    }
    if (word == "cursor" && w.size() == 2) {
        *reply = on_engine_thread([&] {
            callbacks->AppSetCursor(number(w[0]), number(w[1]));
            return std::string("ok");
        });
        return true;
    }
    if (word == "clear" && w.size() == 3) {
        *reply = on_engine_thread([&] {
            callbacks->AppClearField(number(w[0]), number(w[1]), number(w[2]));
            return std::string("ok");
        });
        return true;
    }
    if (word == "read" && w.size() == 3) {
        *reply = on_engine_thread([&] {
            char16_t* text = callbacks->AppGetDataAtLocation(number(w[0]), number(w[1]), number(w[2]));
            if (!text) return std::string("(null)");
            // Copied before the buffer is released. The prefix also tells an empty text from a
            // null answer.
            const std::string out = "text " + Utf16ToUtf8(text);
            std::free(text);  // the engine owns what it was given
            return out;
        });
        return true;
    }
    if (word == "screen" && w.size() >= 3) {
        const MVScreenCallback callback = screen.load();
        if (!callback) {
            *reply = "error: no screen callback";
            return true;
        }
        const std::size_t at = rest.find(w[2], rest.find(w[1]) + w[1].size());
        const std::string text = rest.substr(at);
        *reply = on_engine_thread([&] {
            return "result " + std::to_string(callback(Utf8ToUtf16(text).c_str(), number(w[0]), number(w[1])));
        });
        return true;
    }
    return false;
}

// The constructor runs when the module is loaded, so commands can arrive before the first exported
// call. The object is defined after the callback pointers and the field table, which are therefore
// constructed before the socket starts.
struct StartAtLoad {
    StartAtLoad() {
        stand_in::load_environment_values();
        stand_in::control().start("mvinterface", verb);
    }
} start_at_load;

std::string path_of(const char16_t* text) { return text ? Utf16ToUtf8(text) : std::string("(null)"); }

}  // namespace

KV_EXPORT void MVTERegisterAppCallbacks(const MVAppCallbacks* callbacks) {
    record("MVTERegisterAppCallbacks");
    // Only the pointer is kept, so the table must outlive every command that may use it.
    app = callbacks;
}
KV_EXPORT std::uint32_t MVTEInit(const char16_t* xml_path) {
    record("MVTEInit " + path_of(xml_path));
    return static_cast<std::uint32_t>(value("init_status", 0));
}
KV_EXPORT std::uint32_t MVTEClose() {
    record("MVTEClose");
    // The app and screen callbacks stay registered, so after a close only the semantic command
    // answers that it has no callback.
    semantic = nullptr;
    return 0;
}
KV_EXPORT std::uint32_t MVTEFindScreen(MVScreenCallback callback) {
    record("MVTEFindScreen");
    // Stored before any stall, so a screen command can already reach the callback while this call
    // is held.
    screen = callback;
    if (value("stall_findscreen", 0)) {
        record("MVTEFindScreen stalls");
        while (value("stall_findscreen", 0)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        record("MVTEFindScreen goes on");
    }
    return 0;
}
KV_EXPORT std::uint32_t MVTEFindField(std::int32_t column, std::int32_t row) {
    // The position is only recorded; the field table is not consulted.
    record("MVTEFindField " + std::to_string(column) + " " + std::to_string(row));
    return 0;
}
KV_EXPORT std::uint32_t MVTEGetFieldLoc(std::int32_t field, std::int32_t* column, std::int32_t* row,
                                        std::int32_t* length) {
    record("MVTEGetFieldLoc " + std::to_string(field));
    std::lock_guard<std::mutex> hold(fields_lock);
    const auto it = fields.find(field);
    // An unknown field reports zeros for its place and length along with status 1; a known one
    // gives status 0. Each output pointer may be null.
    const Field f = it == fields.end() ? Field{0, 0, 0} : it->second;
    if (column) *column = f.column;
    if (row) *row = f.row;
    if (length) *length = f.length;
    return it == fields.end() ? 1 : 0;
}
KV_EXPORT std::uint32_t MVTERegisterSemanticCallbackW(MVSemanticCallback callback) {
    record("MVTERegisterSemanticCallbackW");
    // Kept whatever status is returned, so the semantic command works even when registration is
    // set to report a failure.
    semantic = callback;
    return static_cast<std::uint32_t>(value("register_status", 0));
}
KV_EXPORT std::uint32_t MVTESession(std::int32_t session, std::int32_t operation) {
    record("MVTESession " + std::to_string(session) + " " + std::to_string(operation));
    return 0;
}
