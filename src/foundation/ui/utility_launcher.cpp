// Launching utilities and waiting for them on a thread of their own.
#include "foundation/ui/utility_launcher.h"

#include "foundation/host_profile.h"
#include "foundation/log.h"
#include "foundation/utilities.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui/boxes.h"
#include "platform/ui/gui_thread.h"

#include <cstring>
#include <thread>

namespace {
void (*g_editor_exit_hook)() = nullptr;
}  // namespace

void SetHostProfileEditorExitHook(void (*hook)()) { g_editor_exit_hook = hook; }

bool LaunchUtility(const ProcessLaunch& command, UtilityCompletion completion, void* argument, bool) {
    const ProcessStart start = StartProcess(command);
    if (start.pid < 0) {
        LogLine(3, LOG_SHELL, "Unable to start %s (error %d)", command.program.c_str(), start.error);
        if (completion) completion(argument, false);
        return false;
    }
    LogLine(2, LOG_SHELL, "Started %s, process %d", command.program.c_str(), start.pid);
    std::thread([pid = start.pid, completion, argument, program = command.program] {
        const int status = WaitForProcess(pid);
        LogLine(2, LOG_SHELL, "%s ended with status %d", program.c_str(), status);
        if (completion) PostToGuiThread([completion, argument] { completion(argument, true); });
    }).detach();
    return true;
}

void OnOstrelleExited(void*, bool started) {
    if (!started) {
        MessageBox(nullptr, u"The Host Profile editor (Ostrelle.exe) could not be started.", u"Host Profiles",
                   MB_OK | MB_ICONERROR);
        return;
    }
    // The editor may have rewritten profiles.dat.
    FreeHostProfiles();
    LoadHostProfiles();
    if (g_editor_exit_hook) g_editor_exit_hook();
}

std::string GetUtilityInstallFolder() {
    std::u16string value;
    if (ReadProgramRegistryString(nullptr, u"InstallDir", value)) {
        const std::string folder = NormalizePath(Utf16ToUtf8(value));
        if (!folder.empty() && folder[0] == '/' && DirectoryExists(folder)) return folder;
    }
    return GetExecutableFolder();
}
