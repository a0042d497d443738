// The last key event's native description.
#include "platform/native_key.h"

namespace {

constexpr std::size_t KEY_NAME_MAX = 31;  // longer than any toolkit key name

NativeKeyRecord last_key;

}  // namespace

void Note_native_key(const std::string& key_name, std::uint32_t keysym, std::uint32_t scan_code) {
    last_key.present = true;
    last_key.key_name = key_name.substr(0, KEY_NAME_MAX);
    last_key.keysym = keysym;
    last_key.scan_code = scan_code;
}

const NativeKeyRecord& Last_native_key() { return last_key; }

void Reset_native_key() { last_key = NativeKeyRecord(); }
