/*
 * Overrides a few browser settings under HKEY_CURRENT_USER for web sessions and later writes the
 * former values back. SaveBrowserRegistry first puts back copies left under ".old" names, then
 * overrides each value that differs from what is wanted and keeps its former content as a new
 * copy. The two HTTP values and the font size are also held in saved_values, which tells a copy
 * made by this process from a leftover. The text values have no such memory: their ".old" copies
 * alone drive RestoreSavedBrowserRegistry.
 */
#include "web/web_browser_registry.h"

#include "platform/registry.h"

#include <cstring>
#include <optional>
#include <string>

namespace {

const char16_t* const INTERNET_SETTINGS = u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const char16_t* const BROWSER_MAIN = u"Software\\Microsoft\\Internet Explorer\\Main";
const char16_t* const BROWSER_SCRIPTS = u"Software\\Microsoft\\Internet Explorer\\International\\Scripts\\3";
constexpr DWORD STRING_VALUE_BYTES = 40;  // string values are read into 40 bytes

// Process-wide: 0 (-1 for the font size) means nothing saved;
// ResetBrowserRegistryState puts them back whole.
struct SavedRegistryValues {
    DWORD http11 = 0;
    DWORD proxy_http11 = 0;
    // Wider than a DWORD, so that -1 stays distinct from each value a DWORD can hold, 0xFFFFFFFF
    // included.
    long long font_size = -1;
};
SavedRegistryValues saved_values;

struct Value {
    DWORD type = 0;
    std::string bytes;
};

// Gives nullopt for a missing key or value, and also for data over 256 bytes, as the query then
// fails. On success the query has set size to the bytes really stored, so bytes holds no padding.
std::optional<Value> read_value(const char16_t* key_name, const std::u16string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, key_name, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    Value v;
    BYTE data[256] = {};
    DWORD size = sizeof data;
    const LONG rc = RegQueryValueEx(key, name.c_str(), &v.type, data, &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    v.bytes.assign(reinterpret_cast<const char*>(data), size);
    return v;
}

// Creates the key when it is missing, whereas delete_value only opens it and quietly does nothing
// without it.
bool write_value(const char16_t* key_name, const std::u16string& name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    if (RegCreateKeyEx(HKEY_CURRENT_USER, key_name, KEY_WRITE, &key, nullptr) != ERROR_SUCCESS) return false;
    const LONG rc = RegSetValueEx(key, name.c_str(), type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

void delete_value(const char16_t* key_name, const std::u16string& name) {
    HKEY key = nullptr;
    if (RegOpenKeyEx(HKEY_CURRENT_USER, key_name, 0, KEY_WRITE, &key) != ERROR_SUCCESS) return;
    RegDeleteValue(key, name.c_str());
    RegCloseKey(key);
}

std::optional<DWORD> dword_of(const std::optional<Value>& v) {
    if (!v || v->type != REG_DWORD || v->bytes.size() != 4) return std::nullopt;
    DWORD d = 0;
    std::memcpy(&d, v->bytes.data(), 4);
    return d;
}

// A REG_SZ value as text (at most 40 bytes of it), nullopt when absent or of another type.
std::optional<std::u16string> text_of(const std::optional<Value>& v) {
    if (!v || v->type != REG_SZ) return std::nullopt;
    // 40 bytes are 20 UTF-16 characters, and an odd last byte is dropped: 7 bytes give 3
    // characters. Stored text need not be terminated; if it is, the text ends at the first NUL.
    const std::size_t bytes = std::min<std::size_t>(v->bytes.size(), STRING_VALUE_BYTES);
    std::u16string text(bytes / 2, u'\0');
    std::memcpy(text.data(), v->bytes.data(), text.size() * 2);
    if (const auto end = text.find(u'\0'); end != std::u16string::npos) text.resize(end);
    return text;
}

bool write_text(const char16_t* key, const std::u16string& name, const std::u16string& text) {
    // The size counts bytes with the terminator: "yes" is stored as (3 + 1) * 2 = 8.
    return write_value(key, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
}

// A leftover copy from a run that did not restore goes back first.
bool put_back_dword_copy(const std::u16string& name) {
    const auto copy = dword_of(read_value(INTERNET_SETTINGS, name + u".old"));
    if (!copy) return false;
    write_value(INTERNET_SETTINGS, name, REG_DWORD, &*copy, 4);
    delete_value(INTERNET_SETTINGS, name + u".old");
    return true;
}

// Serves both as the clean-up before a new override and as the restore step. False means no copy
// existed, so the value was not touched.
bool put_back_text_copy(const std::u16string& name) {
    const auto copy = text_of(read_value(BROWSER_MAIN, name + u".old"));
    if (!copy) return false;
    write_text(BROWSER_MAIN, name, *copy);
    delete_value(BROWSER_MAIN, name + u".old");
    return true;
}

bool switch_off_dword(const std::u16string& name, DWORD& saved) {
    const auto current = dword_of(read_value(INTERNET_SETTINGS, name));
    // A missing value or one already 0 needs no change. saved then stays 0, which tells the
    // restore there is nothing to write back.
    if (!current || *current == 0) return false;
    saved = *current;
    const DWORD zero = 0;
    write_value(INTERNET_SETTINGS, name, REG_DWORD, &zero, 4);
    write_value(INTERNET_SETTINGS, name + u".old", REG_DWORD, &saved, 4);
    return true;
}

// Sets a string value to the wanted text, keeping the old one as the copy;
// `absent` is what a missing value counts as. A value of another type is left alone.
bool override_text(const std::u16string& name, const std::u16string& wanted, const std::u16string& absent) {
    bool changed = put_back_text_copy(name);
    const auto value = read_value(BROWSER_MAIN, name);
    if (value && value->type != REG_SZ) return changed;
    // The dereference relies on the type check above: text_of gives nullopt only for a missing
    // value or one that is not REG_SZ.
    const std::u16string current = value ? *text_of(value) : absent;
    // No copy is made when the text already matches, so the restore leaves such a value alone.
    if (current == wanted) return changed;
    write_text(BROWSER_MAIN, name + u".old", current);
    write_text(BROWSER_MAIN, name, wanted);
    return true;
}

}  // namespace

bool SaveBrowserRegistry(const BrowserRegistryWishes& wishes) {
    // The store is rewritten once for all the values below.
    const RegistryBatch batch;
    bool changed = false;
    // A nonzero saved value means this process has already switched that setting off, and its
    // ".old" copy is then live, not a leftover. Putting it back for a second connection would undo
    // the override. With the default wishes and nothing saved, both leftovers are put back but
    // only "ProxyHttp1.1" is switched off: a 1 becomes 0, with 1 kept in the copy and in
    // saved_values.
    if ((!wishes.http11 && saved_values.http11 == 0) || (!wishes.proxy_http11 && saved_values.proxy_http11 == 0)) {
        if (saved_values.http11 == 0) changed |= put_back_dword_copy(u"EnableHttp1_1");
        if (saved_values.proxy_http11 == 0) changed |= put_back_dword_copy(u"ProxyHttp1.1");
        if (!wishes.http11 && saved_values.http11 == 0)
            changed |= switch_off_dword(u"EnableHttp1_1", saved_values.http11);
        if (!wishes.proxy_http11 && saved_values.proxy_http11 == 0)
            changed |= switch_off_dword(u"ProxyHttp1.1", saved_values.proxy_http11);
    }
    // A missing value counts as "yes", so it is written only when underlining is not wanted; the
    // copy then says "yes", and the restore writes that instead of removing the value.
    changed |= override_text(u"Anchor Underline", wishes.underline_links ? u"yes" : u"no", u"yes");
    changed |= override_text(u"Disable Script Debugger", u"yes", u"no");
    changed |= override_text(u"DisableScriptDebuggerIE", u"yes", u"no");
    // The font size is only remembered here, not overridden. An existing copy wins over the
    // current value, and either must be exactly 4 bytes long. Making the copy does not count as a
    // change in the result.
    if (saved_values.font_size < 0) {
        const auto copy = read_value(BROWSER_SCRIPTS, u"IEFontSize.old");
        if (copy && copy->bytes.size() == 4) {
            DWORD d = 0;
            std::memcpy(&d, copy->bytes.data(), 4);
            saved_values.font_size = d;
        } else if (const auto current = read_value(BROWSER_SCRIPTS, u"IEFontSize");
                   current && current->bytes.size() == 4) {
            DWORD d = 0;
            std::memcpy(&d, current->bytes.data(), 4);
            saved_values.font_size = d;
            write_value(BROWSER_SCRIPTS, u"IEFontSize.old", REG_BINARY, &d, 4);
        }
    }
    return changed;
}

bool RestoreSavedBrowserRegistry() {
    const RegistryBatch batch;
    bool written = false;
    if (saved_values.http11 != 0 || saved_values.proxy_http11 != 0) {
        if (saved_values.http11 != 0)
            write_value(INTERNET_SETTINGS, u"EnableHttp1_1", REG_DWORD, &saved_values.http11, 4);
        if (saved_values.proxy_http11 != 0)
            write_value(INTERNET_SETTINGS, u"ProxyHttp1.1", REG_DWORD, &saved_values.proxy_http11, 4);
        // Zeroing both marks them as not saved, so a second restore skips them and a later
        // connection can save afresh.
        saved_values.http11 = saved_values.proxy_http11 = 0;
        delete_value(INTERNET_SETTINGS, u"EnableHttp1_1.old");
        delete_value(INTERNET_SETTINGS, u"ProxyHttp1.1.old");
        written = true;
    }
    // These are restored from the registry copies alone, so it works even when this process saved
    // nothing.
    for (const char16_t* name : {u"Anchor Underline", u"Disable Script Debugger", u"DisableScriptDebuggerIE"})
        written |= put_back_text_copy(name);
    if (saved_values.font_size >= 0) {
        const DWORD d = static_cast<DWORD>(saved_values.font_size);
        write_value(BROWSER_SCRIPTS, u"IEFontSize", REG_BINARY, &d, 4);
        delete_value(BROWSER_SCRIPTS, u"IEFontSize.old");
        saved_values.font_size = -1;
        written = true;
    }
    return written;
}

bool AnchorUnderlineWanted() {
    // Reads the value as it stands now, override included. The comparison is exact, so "No" still
    // counts as underlined.
    const auto text = text_of(read_value(BROWSER_MAIN, u"Anchor Underline"));
    return !text || *text != u"no";
}

void ResetBrowserRegistryState() {
    // The registry is not touched: ".old" copies still there are treated by the next save as
    // leftovers from an earlier run.
    saved_values = {};
}
