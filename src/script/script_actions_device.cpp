// The device and application actions of scripts: starting another program
// (and waiting for its end without blocking), the session printer, the
// device's power actions, its memory load and the device-management agent's
// property file.
//
// User-interface thread. A program is started from an argument vector,
// never through a shell; a program still running when its instance ends is
// left running and reaped by a later run-loop pass.

#include "script/script_action_state.h"

#include "foundation/property_file.h"
#include "platform/files.h"
#include "platform/memory_status.h"
#include "platform/message_box.h"
#include "platform/process.h"
#include "platform/text.h"
#include "session/device_port.h"
#include "session/script_host_port.h"
#include "session/terminal_port.h"

#include <cerrno>
#include <vector>

namespace {

// Print data grow by what is added plus this much, so a script that sends
// its data in many small pieces does not reallocate for each.
constexpr std::size_t PRINT_BUFFER_SLACK = 4000;
// Where a file that is not a program is opened with its desktop handler.
constexpr const char* DESKTOP_OPENER = "/usr/bin/xdg-open";

void set_number(ActionContext& c, std::int32_t n) {
    c.result->type = SCRIPT_DATA_NUMBER;
    c.result->number = n;
}
void set_boolean(ActionContext& c, bool b) {
    c.result->type = SCRIPT_DATA_BOOLEAN;
    c.result->boolean = b ? 1 : 0;
}

// Programs of ended instances that had not ended yet.
std::vector<int>& left_running() {
    static std::vector<int> pids;
    return pids;
}

void run_application(ActionContext& c) {
    ScriptActionState& st = Action_state(c.instance);
    if (st.application > 0) {
        const int status = PollProcess(st.application);
        if (status == -2) {
            Log_instance(c.instance, c.depth, "Application is still running.");
            Log_instance(c.instance, 0, "%s", "");
            c.code = SCRIPT_RESULT_WAIT;
            return;
        }
        st.application = 0;
        // The repeated executions while it ran were kept out of the log; how
        // it ended is logged again.
        c.instance->log_muted = false;
        if (status < 0) {
            Log_instance(c.instance, c.depth, "Application aborted.");
            return set_number(c, 0);
        }
        Log_instance(c.instance, c.depth, "Application closed with an exit code of %d.", status);
        return set_number(c, status);
    }
    ProcessLaunch launch;
    launch.program = c.args[0].text;
    if (!c.args[1].text.empty()) launch.arguments = Split_command_line(c.args[1].text);
    ProcessStart started = StartProcess(launch);
    if (started.pid <= 0 && started.error == EACCES && FileExists(DESKTOP_OPENER) &&
        FileExists(c.args[0].text)) {
        // A document rather than a program: its desktop handler opens it.
        ProcessLaunch open;
        open.program = DESKTOP_OPENER;
        open.arguments = {c.args[0].text};
        started = StartProcess(open);
    }
    if (started.pid <= 0) {
        Log_instance(c.instance, c.depth, "ShellExecuteEx() failed with error %d", started.error);
        return set_number(c, -1);
    }
    Log_instance(c.instance, c.depth, "Application started successfully");
    if (c.args[2].boolean) {
        Log_instance(c.instance, c.depth, "Wait for the application to exit.");
        Log_instance(c.instance, 0, "%s", "");
        st.application = started.pid;
        c.code = SCRIPT_RESULT_WAIT;
        return;
    }
    // Not waited for: reaped once it ends.
    left_running().push_back(started.pid);
    set_number(c, 0);
}

// One job of the gathered data; false when none could start.
bool print_buffer(int session, ScriptActionState& st) {
    if (st.print_buffer.empty() || !Devices().Open_print_job_no_reprint(session)) return false;
    const bool printed = Devices().Print_job_data(session, reinterpret_cast<const BYTE*>(st.print_buffer.data()),
                                                  static_cast<int>(st.print_buffer.size()));
    Devices().Close_print_job(session);
    st.print_sent = true;
    return printed;
}

void printer_data(ActionContext& c) {
    ScriptActionState& st = Action_state(c.instance);
    if (st.print_sent) {
        st.print_buffer.clear();
        st.print_sent = false;
    }
    const std::string bytes = Script_text_to_display(c.session, c.args[0].text);
    const std::size_t n = bytes.size();
    if (n > 0) {
        try {
            if (st.print_buffer.capacity() < st.print_buffer.size() + n)
                st.print_buffer.reserve(st.print_buffer.size() + n + PRINT_BUFFER_SLACK);
            st.print_buffer += bytes;
        } catch (const std::bad_alloc&) {
            std::string().swap(st.print_buffer);
            ShowPlatformMessageBox(u"Out of memory!", u"Printer Error", MB_OK | MB_ICONERROR);
            return set_boolean(c, false);
        }
    }
    if (!c.args[1].boolean) return set_boolean(c, true);
    set_boolean(c, print_buffer(c.session, st));
}

std::string property_value(const std::string& name) {
    if (name.empty()) return {};
    CPropertyFile* file = PropertyFileCreate();
    if (!file) return {};
    std::string out;
    if (PropertyFileLoad(file, nullptr, false) >= 0) {
        const std::u16string wide = Utf8ToUtf16(name);
        if (const char16_t* value = PropertyFileGetValue(file, wide.c_str())) out = Script_from_wide(value);
    }
    PropertyFileDestroy(file);
    return out;
}

}  // namespace

void Free_script_action_state(ScriptInstance* instance) {
    if (!instance || !instance->action_state) return;
    Remove_script_buttons(instance);
    if (instance->action_state->stt) {
        // Recognition for an ending script stops; the engine may still
        // write until it lets go of the request.
        Script_host().speech.Stt_cancel(instance->session);
        Free_stt_request(instance->action_state->stt);
    }
    if (instance->action_state->application > 0) left_running().push_back(instance->action_state->application);
    delete instance->action_state;
    instance->action_state = nullptr;
}

void Reap_script_applications() {
    auto& pids = left_running();
    for (auto it = pids.begin(); it != pids.end();) {
        if (PollProcess(*it) == -2) ++it;
        else it = pids.erase(it);
    }
}

std::vector<std::string> Split_command_line(const std::string& line) {
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
        if (i >= n) break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            const char ch = line[i];
            if (!quoted && (ch == ' ' || ch == '\t')) break;
            if (ch == '\\') {
                std::size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    // 2n backslashes and a quote: n backslashes, the quote
                    // toggles; 2n+1: n backslashes and a literal quote.
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(slashes, '\\');
                }
                continue;
            }
            if (ch == '"') {
                // A doubled quote inside quotes is a literal quote.
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += ch;
            ++i;
        }
        out.push_back(std::move(arg));
    }
    return out;
}

bool Perform_device_action(ActionContext& c) {
    switch (c.action->type) {
        case 134:
            // Asked of the device module first, as every reboot is; the actions
            // after a reboot run only when it failed.
            if (!Terminal().RebootDeviceFromAction(false)) Log_instance(c.instance, c.depth, "Reboot failed.");
            return true;
        case 135:
            set_boolean(c, Terminal().ConfirmAndSuspendDevice(false, c.args[0].boolean != 0, c.args[1].boolean != 0));
            return true;
        case 146: run_application(c); return true;
        case 182: {
            const std::int32_t index = c.args[0].number == 0 ? 1 : c.args[0].number;
            set_boolean(c, index > 0 && Script_host().Restart_supporting_actions(
                                              c.session, index - 1, c.args[1].boolean != 0 ? c.instance : nullptr));
            return true;
        }
        case 159: {
            std::string value = property_value(c.args[0].text);
            Cut_utf8_text(value);
            c.result->type = SCRIPT_DATA_STRING;
            c.result->text = std::move(value);
            return true;
        }
        case 168: printer_data(c); return true;
        case 169: {
            ScriptActionState& st = Action_state(c.instance);
            set_boolean(c, st.print_sent && print_buffer(c.session, st));
            return true;
        }
        case 170: {
            ScriptActionState& st = Action_state(c.instance);
            st.print_buffer.clear();
            st.print_sent = false;
            set_boolean(c, true);
            return true;
        }
        case 180: {
            const int load = GetMemoryLoadPercent();
            set_number(c, load < 0 ? 0 : load);
            return true;
        }
        default: return false;
    }
}
