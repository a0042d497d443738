// Command-line switches of the program.
#include "shell/startup_switches.h"

#include "platform/text.h"

namespace {

// Reads switches out of one flat UTF-16 command line and builds such a line from argv.
// JoinCommandLine quotes arguments that hold spaces, which lets take_value return them whole when
// ParseStartupSwitch reaches their switch. Both scanners match through word_at, which folds the
// text but not the word, so the word has to be passed in lower case. Nothing is kept between
// calls.
constexpr std::size_t URL_LIMIT = 2047;

char16_t fold(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }

// `at` may equal the text's size but not exceed it, or the unsigned subtraction would wrap; the
// callers pass i + 1 with i inside the text.
bool word_at(const std::u16string& text, std::size_t at, std::u16string_view word) {
    if (text.size() - at < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (fold(text[at + i]) != word[i]) return false;
    return true;
}

std::u16string take_value(const std::u16string& text, std::size_t at) {
    while (at < text.size() && text[at] == u' ') ++at;
    if (at < text.size() && text[at] == u'"') {
        const std::size_t end = text.find(u'"', at + 1);
        return text.substr(at + 1, end == std::u16string::npos ? std::u16string::npos : end - at - 1);
    }
    const std::size_t end = text.find(u' ', at);
    return text.substr(at, end == std::u16string::npos ? std::u16string::npos : end - at);
}

}  // namespace

bool HasShutdownSwitch(const std::u16string& command_line) {
    for (std::size_t i = 0; i < command_line.size(); ++i)
        if ((command_line[i] == u'/' || command_line[i] == u'-') && word_at(command_line, i + 1, u"shutdown"))
            return true;
    return false;
}

StartupSwitch ParseStartupSwitch(const std::u16string& text) {
    StartupSwitch out;
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] != u'/' && text[i] != u'-') {
            ++i;
            continue;
        }
        if (word_at(text, i + 1, u"profile")) {
            out.kind = StartupSwitch::Kind::profile;
            // 8 is the slash or dash plus the seven letters: in "/profile Alpha" the value search
            // starts at the space at 8 and returns "Alpha".
            out.value = take_value(text, i + 8);
            return out;
        }
        if (word_at(text, i + 1, u"url")) {
            out.kind = StartupSwitch::Kind::url;
            out.value = take_value(text, i + 4);
            if (out.value.size() > URL_LIMIT) out.value.resize(URL_LIMIT);
            return out;
        }
        // Skipping to the next space keeps a dash inside an unknown switch from starting another:
        // "/x-url a" yields no address.
        const std::size_t space = text.find(u' ', i);
        if (space == std::u16string::npos) break;
        i = space + 1;
    }
    return out;
}

bool IsStartupUrl(const std::u16string& address) {
    if (address.empty()) return false;
    const char16_t c = fold(address[0]);
    return c >= u'a' && c <= u'z' && address.find(u':') != std::u16string::npos;
}

std::u16string JoinCommandLine(int argc, char** argv) {
    std::u16string out;
    for (int i = 1; i < argc; ++i) {
        if (!out.empty()) out.push_back(u' ');
        const std::u16string arg = Utf8ToUtf16(argv[i]);
        // An argument that already holds a quotation mark goes in unchanged, since take_value
        // would end a wrapped value at that inner mark.
        if (arg.find(u' ') != std::u16string::npos && arg.find(u'"') == std::u16string::npos)
            out += u"\"" + arg + u"\"";
        else
            out += arg;
    }
    return out;
}
