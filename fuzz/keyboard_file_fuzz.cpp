// On-screen keyboard files (.KBB) as the keyboard window loads them: a
// loaded set has at most 100 keyboards, every key's label fits its field and
// every picture has the pixels its size says.
#include "fuzz_input.h"
#include "shell/onscreen_keyboard.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ScratchFile file(data, size, "Input.KBB");
    CKeyboardSet set;
    const int count = set.Load(file.path(), file.folder(), nullptr);
    if (count < 0 || count > KBB_MAX_KEYBOARDS) std::abort();
    for (int i = 0; i < count; ++i) {
        const CKeyboard* keyboard = set.GetKeyboard(i);
        if (!keyboard) std::abort();
        for (DWORD j = 0; j < keyboard->GetKeyCount(); ++j) {
            std::string label;
            if (!keyboard->GetKeyLabel(static_cast<int>(j), &label) || label.size() > KBB_LABEL_SIZE) std::abort();
        }
    }
    for (const auto& picture : g_phKeyboardPictures)
        if (picture && picture->pixels.size() != static_cast<std::size_t>(picture->width) *
                                                     static_cast<std::size_t>(picture->height))
            std::abort();
    ResetKeyboardModel();
    return 0;
}
