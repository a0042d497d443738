// Menu command 40200: the screen capture's start (with its file dialog) and stop.
#include "platform/ui/boxes.h"
#include "platform/ui/file_dialog.h"
#include "shell/app/kelvara_app.h"
#include "shell/app/app_globals.h"
#include "shell/app/main_menu.h"
#include "shell/app/utility_completions.h"

#include <vector>

namespace {

// Sets the menu tick from the capture's actual state, asked anew each time, so a declined stop or
// a failed open cannot leave it wrong. Does nothing while there is no menu.
void refresh_check() {
    const HMENU menu = g_pApplication ? g_pApplication->Menus().GetMainMenu() : nullptr;
    if (!menu) return;
    const bool running = Menu_services().Screen_capture_running();
    CheckMenuItem(menu, ID_SCREEN_CAPTURE, MF_BYCOMMAND | (running ? MF_CHECKED : MF_UNCHECKED));
    DrawMenuBar(g_pApplication->GetMainWindow());
}

}  // namespace

// One command serves both ways: a running capture is only ever offered its stop, and the file
// dialog is reached only when none runs.
void ToggleScreenCapture(HWND owner) {
    MenuServices& services = Menu_services();
    if (services.Screen_capture_running()) {
        if (MessageBox(owner, u"Do you want to stop screen capturing?", u"Screen Capture", MB_YESNO | MB_ICONQUESTION) ==
            IDYES)
            services.Close_screen_capture();
        refresh_check();
        return;
    }
    // Room for any path the dialog can give.
    std::vector<char16_t> file(4096, 0);
    const std::u16string initial = u"ScreenCapture.qvksc";
    // The 19 characters are copied without a terminator; the zero-filled buffer supplies it.
    std::copy(initial.begin(), initial.end(), file.begin());
    // Each label and pattern ends with a zero, and the literal's own final zero makes the double
    // zero that closes the list.
    static const char16_t FILTER[] = u"Screen Capture Files (*.qvksc)\0*.qvksc\0All Files (*.*)\0*.*\0";
    OPENFILENAME ofn;
    ofn.hwndOwner = owner;
    ofn.lpstrFilter = FILTER;
    ofn.lpstrFile = file.data();
    // Counted in characters, not bytes: 4096.
    ofn.nMaxFile = static_cast<DWORD>(file.size());
    ofn.lpstrTitle = u"Screen Capture File";
    ofn.lpstrDefExt = u"qvksc";
    ofn.Flags = OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
    // A cancelled dialog changes nothing, so the tick needs no refresh.
    if (!GetSaveFileName(&ofn)) return;
    if (!services.Open_screen_capture(std::u16string(file.data()), owner))
        MessageBox(owner, u"Unable to create/open the screen capture file.", u"Screen Capture Error",
                   MB_OK | MB_ICONERROR);
    refresh_check();
}
