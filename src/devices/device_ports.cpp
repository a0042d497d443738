/*
 * Fills the session's table of device calls, so session code reaches scanners, printers, voice,
 * card readers and the device module through Devices() alone. Plain functions are assigned
 * directly; lambdas adapt signatures or supply an answer when the object behind a global pointer
 * is absent. Those globals are read at each call, so an extension loaded or removed after binding
 * is noticed without binding again. The last step registers the binder together with a reset of
 * the device layer's state.
 */
#include "devices/device_ports.h"

#include "devices/com_capture.h"
#include "devices/core_device_services.h"
#include "devices/device_config_services.h"
#include "devices/device_extension.h"
#include "devices/msr_extension.h"
#include "devices/print_jobs.h"
#include "devices/rfid_extension.h"
#include "devices/tcp_printer.h"
#include "devices/scan_interval_queue.h"
#include "devices/scanner_extension.h"
#include "devices/scanner_symbology.h"
#include "devices/scan_entry.h"
#include "devices/serial_printer_settings.h"
#include "devices/voice_bridge.h"
#include "session/device_port.h"
#include "session/session_modules.h"

namespace {

// Gathers the resets of the single device parts into the one function that the session
// registration takes; a new part with state of its own needs its reset added here.
void reset_device_state() {
    Reset_core_device_services();
    Reset_com_capture();
    Reset_msr_extension();
    Reset_rfid_extension();
    Reset_scan_dispatch();
    Reset_scanner_extension();
    Reset_scan_interval_queue();
    Reset_scanner_symbology();
    ResetSerialPrinterSettings();
}

}  // namespace

// The assignments depend on no current device state, so running them again puts the same entries
// back into the port.
void Bind_device_ports() {
    DevicePort& p = Devices();
    p.Setup_the_scanner = Setup_the_scanner;
    // The lambda gives the port a call with one int and no result, whatever the function behind it
    // returns.
    p.Turn_scanner_on = [](int sticky) { Turn_scanner_on(sticky); };
    p.Turn_scanner_off = [](int sticky) { Turn_scanner_off(sticky); };
    p.Turn_scanner_off_forward_trigger = [](int sticky) { Turn_scanner_off_forward_trigger(sticky); };
    p.Save_symbology_info = Save_symbology_info;
    p.Com_port_poll = Com_port_poll;
    p.Com_port_write = Com_port_write;
    p.Com_port_close = Com_port_close;
    p.Open_com_pass_through = Open_com_pass_through;
    p.Com_port_init = Com_port_init;
    p.Com_data_process = Com_data_process;
    p.Com_screen_trigger_found = Com_screen_trigger_found;
    p.Com_screen_trigger_send = Com_screen_trigger_send;
    p.PrinterIdleTick = PrinterIdleTick;
    p.TCPPrinterStep = TCPPrinterStep;
    p.IsPrintingAvailable = IsPrintingAvailable;
    p.Voice_bridge_is_closing = Voice_bridge_is_closing;
    // The atomic pointer is loaded once, so the test and the call see the same value even if it
    // changes in between. A bridge that exists but has no engine available also answers false.
    p.Voice_bridge_active = [] {
        CMerovanTE* bridge = g_pMerovanTE.load();
        return bridge && bridge->EngineAvailable();
    };
    p.Voice_set_active_session = [](int index) {
        if (CMerovanTE* bridge = g_pMerovanTE.load()) bridge->SetActiveSession(index);
    };
    p.Voice_set_session_open = [](int index, bool open) {
        if (CMerovanTE* bridge = g_pMerovanTE.load()) bridge->SetSessionOpen(index, open);
    };
    // Without a bridge this answers 9, unlike the two notify entries below, which answer 0.
    p.Voice_set_xml_file = [](const char16_t* name) {
        CMerovanTE* bridge = g_pMerovanTE.load();
        return bridge ? bridge->SetXmlFile(name) : 9;
    };
    p.Voice_notify_screen_change = [](int column, int row) {
        CMerovanTE* bridge = g_pMerovanTE.load();
        return bridge ? bridge->NotifyScreenChange(column, row) : 0;
    };
    p.Voice_notify_cursor_change = [](int column, int row) {
        CMerovanTE* bridge = g_pMerovanTE.load();
        return bridge ? bridge->NotifyCursorChange(column, row) : 0;
    };
    p.ProcessScanData = ProcessScanData;
    p.DispatchScanData = DispatchScanData;
    p.Open_print_job = PrintJobStart;
    p.Print_job_data = PrintJobData;
    p.Close_print_job = PrintJobEnd;
    p.Open_print_job_no_reprint = PrintJobStartNoReprint;
    p.PrinterLastErrorText = PrintErrorTextNow;
    // The cast lets the port carry a plain int instead of the printer's own error type.
    p.PrinterStatusCode = [] { return static_cast<int>(PrintErrorCodeNow()); };
    p.PrinterCloseForSession = PrinterCloseForSession;
    p.PrintJobReprint = PrintJobReprint;
    p.ClosePrinter = ClosePrinter;
    p.TCPEndPrintJob = TCPEndPrintJob;
    // Hands out a pointer into the stored string, not a copy: it holds only until the address is
    // next changed, so a caller that keeps the text must copy it. With no address stored the
    // result is an empty text, not null.
    p.TCPPrinterGetAddress = [] { return Tcp_printer().address.c_str(); };
    p.TCPPrinterGetPromptKey = TCPPrinterGetPromptKey;
    p.TCPPrinterSetState = TCPPrinterSetState;
    p.TCPPrintFreeAllJobs = TCPPrintFreeAllJobs;
    p.RfidHostCommand = RfidHostCommand;
    p.RfidOnCursorField = RfidOnCursorField;
    p.RfidHandleHotKey = RfidHandleHotKey;
    p.IsMsrTriggerKey = MsrCheckKey;
    p.MsrDoIdleWork = MsrDoIdleWork;
    p.RfidDoWork = RfidDoWork;
    p.ApplyMsrConfig = Apply_msr_config;
    p.ApplyRfidConfig = Apply_rfid_config;
    p.Com_port_keep_open = Com_port_keep_open;
    p.SetScannerState = SetScannerState;
    // Null without a scanner extension, so callers must test the result before reading it.
    p.GetScannerDescription = [] {
        return g_pScannerExtensionInterface ? g_pScannerExtensionInterface->GetScannerDescription()
                                            : static_cast<const char16_t*>(nullptr);
    };
    p.Scanner_using_disable_trigger = [](bool on) {
        if (g_pScannerExtensionInterface) g_pScannerExtensionInterface->UsingDisableTrigger(on);
    };
    // Any nonzero `sticky` becomes true. Without an extension the answer is false, the same as
    // when PauseForwardTrigger declines.
    p.Scanner_pause_forward_trigger = [](int sticky) {
        return g_pScannerExtensionInterface && g_pScannerExtensionInterface->PauseForwardTrigger(sticky != 0);
    };
    // Without an extension the && stops early, so `sound` is left as the caller set it; it should
    // be read only after a true answer.
    p.Scanner_event_sound = [](int event, std::string* sound) {
        return g_pScannerExtensionInterface && g_pScannerExtensionInterface->GetScanEventSound(event, sound);
    };
    p.GetDeviceType = [] {
        return g_pDeviceExtensionInterface ? g_pDeviceExtensionInterface->GetDeviceType() : std::u16string();
    };
    // True only when an extension is loaded and exports RebootDevice. Device_reboot answers 0 when
    // either is lacking, so this entry lets a caller find that out beforehand.
    p.Device_can_reboot = [] { return g_pDeviceExtensionInterface && g_pDeviceExtensionInterface->CanRebootDevice(); };
    p.Device_reboot = [](int mode) {
        return g_pDeviceExtensionInterface ? g_pDeviceExtensionInterface->RebootDevice(mode) : 0;
    };
    // The two values arrive in SuspendDevice as its unnamed-purpose parameters a and b, so their
    // order must be kept.
    p.Device_suspend = [](int hibernate, int force) {
        return g_pDeviceExtensionInterface ? g_pDeviceExtensionInterface->SuspendDevice(hibernate, force) : 0;
    };
    p.Update_scanner_enable_state = Update_scanner_enable_state;
    p.Switch_to_default_scanner = Switch_to_default_scanner;
    p.Set_symbology_setting_and_save = Set_symbology_setting_and_save;
    p.Flash_scan_led = Flash_scan_led;
    p.Apply_scan_beep_setting = Apply_scan_beep_setting;
    p.Apply_scan_beep_setting_scanner_only = Apply_scan_beep_setting_scanner_only;
    Register_session_module(Bind_device_ports, reset_device_state);
}
