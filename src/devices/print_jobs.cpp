/*
 * Carries print jobs from a session to the configured printer and reports how they ended.
 * PrintJobStart claims the printer for one session and opens it, PrintJobData writes the blocks
 * and may keep a copy, and PrintJobEnd finishes the output and queues a message that
 * PrinterIdleTick shows later. Serial and Bluetooth printers share one COM port, the integrated
 * printer works through Printer_extension, and TCP/IP jobs go to a queue without a Printer object.
 * The job state is the single JobState g, whose error_code holds back further writes. The claim
 * outlasts PrintJobEnd and ends in ClosePrinter.
 */
#include "devices/print_jobs.h"

#include "devices/com_capture.h"
#include "devices/serial_printer_settings.h"
#include "devices/tcp_printer.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/seam_table.h"
#include "platform/serial_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/main_window_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"

#include <algorithm>
#include <cstring>
#include <vector>

PrinterExtensionPort* Printer_extension = nullptr;

namespace {

constexpr DWORD PRINT_LOG = 0x100400;
constexpr std::size_t REPRINT_START = 5000;
constexpr DWORD FLUSH_LIMIT_WITHOUT_TIMEOUT_MS = 60000;
// Room for the printer module's reason whole: the result screen wraps it
// over its lines and the log keeps it all (a scheduler's message, such as
// the one for a PRINTER variable naming no queue, runs to 80 characters).
constexpr std::size_t ERROR_TEXT_SIZE = 256;

constexpr BYTE TYPE_SERIAL = 0;
constexpr BYTE TYPE_TCP = 1;
constexpr BYTE TYPE_IRDA = 2;
constexpr BYTE TYPE_BLUETOOTH = 3;
constexpr BYTE TYPE_INTEGRATED = 4;

void activity() { Terminal().CheckActivityTimeouts(1); }

// The windows keep painting meanwhile; keys and host data wait.
void pause_ms(DWORD milliseconds) { Main_window().Pause(milliseconds); }

// Without a configuration the answer is 0xFF, which lies above TYPE_INTEGRATED, so open_printer
// refuses it with PRINT_CONNECT_ERROR.
BYTE printer_type() { return pConfig ? pConfig->PrinterConnection : 0xFF; }

// The write time-out of the port: 0 = none set.
DWORD write_timeout_seconds() { return pConfig ? pConfig->SerialPrinterTimeoutSeconds : 60; }

// ---- Printers

// One COM port for printers: at most one is open.
SerialPort printer_port;

// The current job already failed: later blocks are not written.
bool job_failed();

// Turns the stored settings into line settings and replaces unusable values: a baud rate of 0
// becomes 9600, and data bits outside 5 to 8 become 8. Any stop-bit setting other than one gives
// two stop bits. Hardware flow control wins when XON/XOFF is set as well.
SerialLineSettings printer_line() {
    const SerialPrinterSettingsRecord& s = SerialPrinterSettings;
    SerialLineSettings line;
    line.baud = s.baud_rate ? s.baud_rate : 9600;
    line.byte_size = s.data_bits >= 5 && s.data_bits <= 8 ? s.data_bits : 8;
    switch (s.parity) {
    case SERIAL_PARITY_ODD:
        line.parity = SerialParity::Odd;
        break;
    case SERIAL_PARITY_EVEN:
        line.parity = SerialParity::Even;
        break;
    case SERIAL_PARITY_MARK:
        line.parity = SerialParity::Mark;
        break;
    case SERIAL_PARITY_SPACE:
        line.parity = SerialParity::Space;
        break;
    default:
        line.parity = SerialParity::None;
        break;
    }
    line.two_stop_bits = s.stop_bits != SERIAL_ONE_STOP_BIT;
    if (s.check_cts || s.rts_control == SERIAL_RTS_HANDSHAKE)
        line.flow = SerialFlow::Hardware;
    else if (s.xon_xoff)
        line.flow = SerialFlow::XonXoff;
    return line;
}

// How long a write or a flush may take: the configured write time-out with
// the line's time per byte, else a bound of its own (a port whose far end
// never reads would hold the program for ever).
DWORD write_limit_ms(std::size_t length) {
    const DWORD seconds = write_timeout_seconds();
    if (seconds == 0) return FLUSH_LIMIT_WITHOUT_TIMEOUT_MS;
    const DWORD baud = SerialPrinterSettings.baud_rate ? SerialPrinterSettings.baud_rate : 9600;
    // Milliseconds per byte, counting ten bits for each byte on the line and rounding up past the
    // integer division. At 9600 baud this is 10000 / 9600 + 1 = 2, so 1000 bytes with a 60 s
    // time-out may take 2000 + 60000 = 62000 ms. The sum is made in 64 bits and capped, so a long
    // block cannot wrap round to a short limit.
    const std::uint64_t per_byte = 10000 / baud + 1;
    return static_cast<DWORD>(std::min<std::uint64_t>(per_byte * length + std::uint64_t{seconds} * 1000, 0xFFFFFFFFu));
}

// Drives both the serial and the Bluetooth printer over the shared printer_port. The kind decides
// the differences: for Bluetooth, Wake skips the CTS test and most log lines, and Flush succeeds
// without draining the port.
class SerialPrinter : public Printer {
public:
    explicit SerialPrinter(Kind kind = Serial) : Printer(kind) {}
    ~SerialPrinter() override { Close(); }
    bool Open() override {
        // The setting counts ports from 0 while device names count from 1, so index 0 opens COM1.
        const int number = SerialPrinterSettings.port_index + 1;
        const std::string device = Com_device_path(number);
        std::string why;
        if (!printer_port.Open(device, printer_line(), &why))
            LogLine(3, PRINT_LOG, "COM%d (%s) cannot be opened for the printer: %s", number, device.c_str(),
                    why.c_str());
        activity();
        return printer_port.IsOpen();
    }
    bool IsOpen() override { return printer_port.IsOpen(); }
    void Close() override { printer_port.Close(); }
    // Prepares an open port before each job: DTR is dropped for the hold time if one is set, then
    // raised, CTS is tested if wanted, and the wake-up string is sent last. A low CTS is the only
    // thing that makes it fail, and no wake-up string is sent then.
    bool Wake() override {
        const SerialPrinterSettingsRecord& s = SerialPrinterSettings;
        const bool logged = kind() == Serial;
        if (s.dtr_hold_ms > 0) {
            if (logged) LogLine(0, PRINT_LOG, "holding DTR down");
            modem_call(printer_port.SetDtr(false));
            pause_ms(s.dtr_hold_ms);
        }
        if (logged) LogLine(0, PRINT_LOG, "setting DTR high");
        modem_call(printer_port.SetDtr(true));
        if (kind() == Serial && s.check_cts) {
            if (s.wake_up_delay_ms > 0) pause_ms(s.wake_up_delay_ms);
            activity();
            // A line without modem lines (a pseudo-terminal) has no CTS to
            // read: not ready, as a printer that never raised it.
            if (!printer_port.CtsOn()) {
                LogLine(2, PRINT_LOG, "CTS signal not high");
                return false;
            }
        }
        // The configured length is capped at SERIAL_WAKE_UP_LIMIT so that a larger value does not
        // read past the wake-up text.
        const std::size_t wake_length = std::min<std::size_t>(s.wake_up_length, SERIAL_WAKE_UP_LIMIT);
        if (wake_length > 0) {
            if (logged) LogLine(0, PRINT_LOG, "sending wakeup string");
            printer_port.Write(s.wake_up, static_cast<int>(wake_length), write_limit_ms(wake_length));
            if (s.wake_up_delay_ms > 0) pause_ms(s.wake_up_delay_ms);
        }
        activity();
        return true;
    }
    bool Write(const BYTE* data, std::size_t length) override {
        // Once a block has failed, the rest of the job is held back, so the printer does not get a
        // later part without the part before it.
        if (!printer_port.IsOpen() || job_failed()) return false;
        const int n = printer_port.Write(data, static_cast<int>(length), write_limit_ms(length));
        // A short write counts as a failure as much as an error does; only the full length is
        // success.
        const bool all = n >= 0 && static_cast<std::size_t>(n) == length;
        if (!all) last_error_ = printer_port.LastError();
        activity();
        return all;
    }
    bool Flush() override {
        // A Bluetooth job is reported as flushed at once, without waiting for the port to empty.
        if (kind() == Bluetooth) return true;
        // Bounded: a far end that never reads (CTS low, XOFF, nobody on the
        // line) is an output error, not a hang.
        const bool drained = printer_port.Drain(write_limit_ms(0));
        activity();
        return drained;
    }

private:
    // Modem-line calls fail on lines without them (pseudo-terminals): noted,
    // not fatal.
    static void modem_call(bool ok) {
        if (!ok) LogLine(1, PRINT_LOG, "printer port has no modem lines (error %d)", printer_port.LastError());
    }
    int last_error_ = 0;
};

// Stands in for a printer type that cannot be reached: the job gets PRINT_CONNECT_ERROR from
// open_printer, and its blocks are still copied for a reprint.
class IrDAPrinter : public Printer {
public:
    IrDAPrinter() : Printer(IrDA) {}
    // There is no infrared transport here: every open fails.
    bool Open() override { return false; }
    bool IsOpen() override { return false; }
    void Close() override {}
    bool Wake() override { return true; }
    bool Write(const BYTE*, std::size_t length) override { return IsOpen() && length == 0; }
    bool Flush() override {
        Close();
        pause_ms(2000);
        return Open();
    }
};

// Passes each operation to Printer_extension. The extension is looked up on every call and not
// kept, so it may come or go while this object lives.
class IntegratedPrinter : public Printer {
public:
    IntegratedPrinter() : Printer(Integrated) {}
    ~IntegratedPrinter() override {
        if (IsOpen()) Close();
    }
    bool Open() override {
        LogLine(0, PRINT_LOG, "IntegratedPrinter connect");
        return forward([](PrinterExtensionPort& e) { return e.Connect(); });
    }
    // Answers true without an extension. open_printer then skips Open, and the job fails in Wake
    // with PRINT_NOT_READY and not with PRINT_CONNECT_ERROR.
    bool IsOpen() override { return !Printer_extension || Printer_extension->IsConnected(); }
    void Close() override {
        LogLine(0, PRINT_LOG, "IntegratedPrinter disconnect");
        forward([](PrinterExtensionPort& e) {
            e.Disconnect();
            return true;
        });
    }
    bool Wake() override {
        LogLine(0, PRINT_LOG, "IntegratedPrinter wakeup");
        return forward([](PrinterExtensionPort& e) { return e.SendWakeupString(); });
    }
    bool Write(const BYTE* data, std::size_t length) override {
        LogLine(0, PRINT_LOG, "IntegratedPrinter send %u bytes", static_cast<unsigned>(length));
        return forward([&](PrinterExtensionPort& e) { return e.Send(data, length); });
    }
    bool Flush() override {
        LogLine(0, PRINT_LOG, "IntegratedPrinter flush");
        return forward([](PrinterExtensionPort& e) { return e.Flush(); });
    }
    BYTE GetGenericError() override { return Printer_extension ? Printer_extension->GetGenericError() : 0; }
    DWORD GetDeviceSpecificError() override {
        return Printer_extension ? Printer_extension->GetDeviceSpecificError() : 0;
    }
    const char* GetDeviceSpecificErrorString() override {
        if (!Printer_extension) return nullptr;
        // The buffer is cleared first and has one byte more than the size given to the extension,
        // so the text is terminated even when the extension fills all 256 bytes. The pointer is
        // good until the next call or until this object is deleted.
        std::memset(text_, 0, sizeof text_);
        if (!Printer_extension->GetDeviceSpecificErrorString(text_, ERROR_TEXT_SIZE)) return nullptr;
        text_[ERROR_TEXT_SIZE] = 0;
        return text_;
    }

private:
    template <typename F>
    bool forward(F call) {
        if (!Printer_extension) return false;
        const bool ok = call(*Printer_extension);
        activity();
        return ok;
    }
    char text_[ERROR_TEXT_SIZE + 1] = {};
};

// ---- Job state

struct JobState {
    // Set by the step that fails and cleared by the next PrintJobStart, or by PrintJobReprint
    // before it opens the printer again.
    BYTE error_code = PRINT_OK;
    DWORD error_detail = 0;
    std::string error_text;  // a copy, so a released printer leaves it valid
    bool has_error_text = false;
    // The session holding the printer, -1 for none. It stays set between the jobs of that session,
    // and other sessions are refused with PRINT_IN_USE meanwhile.
    int owner = -1;
    std::vector<BYTE> reprint;
    bool reprint_allocated = false;
    // True while blocks are being copied into reprint. It turns false for a job started without a
    // copy, for one whose copy grew too large, and during a reprint.
    bool keep_for_reprint = true;
    // Tells a job that was started without a copy from one that lost its copy on the way, since
    // keep_for_reprint is false in both cases.
    bool no_reprint_job = false;
    int pending_message = 0;
    int pending_countdown = 0;
    std::unique_ptr<Printer> printer;
};
JobState g;

// A Make_printer hook takes precedence and may return null, which open_printer checks. TCP/IP and
// unknown types are sorted out by open_printer beforehand, so the default case is reached from
// there for the serial type alone.
std::unique_ptr<Printer> make_printer(int type) {
    if (const auto make = Print_job_hooks().Make_printer) return make(type);
    switch (type) {
    case TYPE_IRDA:
        LogLine(0, PRINT_LOG, "init IR printer");
        return std::make_unique<IrDAPrinter>();
    case TYPE_BLUETOOTH:
        LogLine(0, PRINT_LOG, "init bluetooth printer");
        return std::make_unique<SerialPrinter>(Printer::Bluetooth);
    case TYPE_INTEGRATED:
        LogLine(0, PRINT_LOG, "init integrated printer");
        return std::make_unique<IntegratedPrinter>();
    default:
        LogLine(0, PRINT_LOG, "init serial printer");
        return std::make_unique<SerialPrinter>();
    }
}

// Why the integrated printer did not open or wake, in its own words, so the
// result screen names the reason beside the code.
void note_printer_reason() {
    if (!g.printer || g.printer->kind() != Printer::Integrated) return;
    const char* text = g.printer->GetDeviceSpecificErrorString();
    // With no reason given, the earlier text and detail stay as they are; the error code is the
    // caller's to set.
    if (!text || !*text) return;
    g.has_error_text = true;
    g.error_text = text;
    g.error_detail = g.printer->GetDeviceSpecificError();
    LogLine(3, PRINT_LOG, "Printer not usable: %s", text);
}

// Brings the printer to the state where blocks can be written, or leaves the reason in
// g.error_code. The object is kept between jobs, so a printer that is still open is only woken
// again. TCP/IP returns early because its queue makes the connection.
void open_printer() {
    if (g.error_code != PRINT_OK) return;
    const BYTE type = printer_type();
    if (type == TYPE_TCP) return;
    if (type > TYPE_INTEGRATED) {
        g.error_code = PRINT_CONNECT_ERROR;
        return;
    }
    if (!g.printer) {
        g.printer = make_printer(type);
        if (!g.printer) {
            LogLine(3, PRINT_LOG, "printer failed initialize");
            g.error_code = PRINT_CONNECT_ERROR;
            return;
        }
    }
    if (!g.printer->IsOpen()) {
        Terminal().Display_popup_message(36);
        if (g.printer->kind() == Printer::IrDA) Terminal().Display_popup_message(35);
        if (!g.printer->Open()) {
            LogLine(3, PRINT_LOG, "printer failed connect");
            g.error_code = PRINT_CONNECT_ERROR;
            note_printer_reason();
            return;
        }
    }
    if (!g.printer->Wake()) {
        LogLine(3, PRINT_LOG, "printer failed wake");
        g.error_code = PRINT_NOT_READY;
        note_printer_reason();
    }
}

// Called after a failed flush. It copies the text into g, because the printer owns the original
// and may be released before the text is shown.
void read_printer_error() {
    g.error_code = g.printer ? g.printer->GetGenericError() : 0;
    g.error_detail = g.printer ? g.printer->GetDeviceSpecificError() : 0;
    const char* text = g.printer ? g.printer->GetDeviceSpecificErrorString() : nullptr;
    g.has_error_text = text != nullptr;
    g.error_text = text ? text : "";
    LogLine(3, PRINT_LOG, "Print error %u:%u:%s", static_cast<unsigned>(g.error_code),
            static_cast<unsigned>(g.error_detail), text ? text : "(null)");
    // The flush has failed even if the printer names no error, so PRINT_OK must not stay as the
    // code.
    if (g.error_code == PRINT_OK) g.error_code = PRINT_OUTPUT_ERROR;
}

void send_success_data(int session) {
    if (!pConfig) return;
    // The configured length is capped at the size of the text buffer, and a length of 0 sends
    // nothing to the host.
    const std::size_t length = std::min<std::size_t>(pConfig->PrintJobEndTextLength, sizeof pConfig->PrintJobEndText);
    if (length == 0) return;
    LogLine(2, PRINT_LOG, "Sending printer success data length %u", static_cast<unsigned>(length));
    Host_link().Send_to_host(session, false, pConfig->PrintJobEndText, static_cast<int>(length));
}

void release_printer() {
    if (g.printer) {
        g.printer.reset();
        LogLine(0, PRINT_LOG, "Printer closed");
    }
}

bool printer_open() { return g.printer && g.printer->IsOpen(); }

bool job_failed() { return g.error_code != PRINT_OK; }

}  // namespace

// Claims the printer for the session and opens it. True means that the job is accepted, not that
// the printer works: a failure to open is left in error_code, and the blocks that follow are still
// copied so the job can be printed again later.
bool PrintJobStart(int session) {
    g.error_code = PRINT_OK;
    g.error_detail = 0;
    g.error_text.clear();
    g.has_error_text = false;
    LogLine(0, PRINT_LOG, "Start of print job");
    if (g.owner >= 0 && g.owner != session) {
        LogLine(2, PRINT_LOG, "Printer in use");
        g.error_code = PRINT_IN_USE;
        return false;
    }
    g.owner = session;
    if (!g.reprint_allocated) {
        try {
            // Reserving ahead lets the first 5000 bytes be collected without growing the buffer.
            // The flag stays set across jobs, as clear() keeps the memory, until the buffer is
            // given up.
            g.reprint.reserve(REPRINT_START);
            g.reprint_allocated = true;
        } catch (const std::bad_alloc&) {
            LogLine(3, PRINT_LOG, "Reprint buffer out-of-memory");
            g.error_code = PRINT_OUT_OF_MEMORY;
            return false;
        }
    }
    open_printer();
    g.reprint.clear();
    g.keep_for_reprint = true;
    g.no_reprint_job = false;
    Terminal().Display_popup_message(26);
    return true;
}

bool PrintJobStartNoReprint(int session) {
    if (!PrintJobStart(session)) return false;
    // Set after PrintJobStart, which puts both flags back to their values for a job with a copy.
    g.keep_for_reprint = false;
    g.no_reprint_job = true;
    return true;
}

// Writes a block to the printer, or hands it to the queue for a TCP/IP job without a copy, and
// then adds it to the copy if one is kept. A TCP/IP job with a copy returns false here, since its
// data goes out as a whole in PrintJobEnd.
bool PrintJobData(int session, const BYTE* data, int length) {
    if (!data || length <= 0) return false;
    LogHexDump(PRINT_LOG, data, static_cast<DWORD>(length), "Print data");
    bool result = false;
    const std::size_t n = static_cast<std::size_t>(length);
    if (printer_type() != TYPE_TCP) {
        // The printer may have been released between blocks. The job is started again in the same
        // mode, which also empties the copy, so the copy then begins with this block.
        if (!g.printer) {
            LogLine(3, PRINT_LOG, "printer closed prematurely");
            if (g.no_reprint_job)
                PrintJobStartNoReprint(session);
            else
                PrintJobStart(session);
        }
        if (g.error_code == PRINT_OK && printer_open()) {
            if (g.printer->Write(data, n)) {
                LogLine(0, PRINT_LOG, "Printed successfully");
                result = true;
            } else {
                LogLine(3, PRINT_LOG, "Printer write error");
                g.error_code = PRINT_OUTPUT_ERROR;
            }
        }
    } else if (g.no_reprint_job && !g.keep_for_reprint) {
        // A job without a reprint copy goes out block by block; a block the
        // queue had no room for is a failed block.
        result = TCPPrintBarcode(data, n, session);
        if (!result) g.error_code = PRINT_OUTPUT_ERROR;
    }
    if (g.keep_for_reprint) {
        // Sizes in size_t; a job past the limit is not kept.
        const std::size_t total = g.reprint.size() + n;
        bool kept = total <= PRINT_JOB_LIMIT;
        if (kept) {
            try {
                g.reprint.insert(g.reprint.end(), data, data + n);
            } catch (const std::bad_alloc&) {
                kept = false;
            }
        }
        if (!kept) {
            LogLine(3, PRINT_LOG, "Print data to large for memory");
            // Swapping with an empty vector gives the memory back, which clear() would not do. The
            // flag is reset with it so that the next job reserves its buffer again. Later blocks
            // of this job still go straight to a printer that is not TCP/IP.
            std::vector<BYTE>().swap(g.reprint);
            g.reprint_allocated = false;
            g.keep_for_reprint = false;
            // For the TCP/IP printer the job is all in the copy: it is lost.
            if (printer_type() == TYPE_TCP) g.error_code = PRINT_OUTPUT_ERROR;
        }
    }
    return result;
}

void PrintJobEnd(int session) {
    LogLine(0, PRINT_LOG, "End of print job");
    const BYTE type = printer_type();
    // A TCP/IP job with a copy is queued here in one piece. If the copy was given up for its size,
    // message 45 is shown at once; a job sent block by block reports only a block that the queue
    // refused.
    if (type == TYPE_TCP) {
        if (g.keep_for_reprint) {
            if (!TCPPrintBarcode(g.reprint.data(), g.reprint.size(), session)) {
                // Dropped by the queue: said on the screen, not only in the log.
                g.error_code = PRINT_OUTPUT_ERROR;
                PrinterQueueStatusMessage(37);
            }
        } else if (!g.no_reprint_job) {
            Terminal().Display_popup_message(45);
        } else if (g.error_code != PRINT_OK) {
            // A block the queue dropped.
            PrinterQueueStatusMessage(37);
        }
        return;
    }
    if (type == TYPE_INTEGRATED) {
        if (Is_web_session(Current_session)) {
            if (g.printer) g.printer->Flush();
            PrinterQueueStatusMessage(37);
            return;
        }
        if (g.error_code != PRINT_OK) {
            PrinterQueueStatusMessage(g.keep_for_reprint ? 13 : 37);
            return;
        }
        // Decided before Flush and read_printer_error run, so a connection lost or an error noted
        // there does not change which message is queued.
        const bool offer = pConfig && pConfig->PrintMode == 1 && g.keep_for_reprint && printer_open();
        if (g.printer && g.printer->Flush())
            send_success_data(session);
        else
            read_printer_error();
        PrinterQueueStatusMessage(offer ? 13 : 37);
        return;
    }
    if (Is_web_session(Current_session)) {
        PrinterQueueStatusMessage(37);
        return;
    }
    // A printer that could not be opened or woken has nothing to flush, so only the message is
    // queued. The copy stays in g for PrintJobReprint.
    if ((g.error_code == PRINT_CONNECT_ERROR || g.error_code == PRINT_NOT_READY) && g.keep_for_reprint) {
        PrinterQueueStatusMessage(13);
    } else if (pConfig && pConfig->PrintMode == 1 && g.keep_for_reprint && printer_open()) {
        // An error noted earlier in the job is kept; a failed flush sets the code only when the
        // job had none.
        if (!g.printer->Flush() && g.error_code == PRINT_OK) g.error_code = PRINT_OUTPUT_ERROR;
        PrinterQueueStatusMessage(13);
    } else {
        PrinterQueueStatusMessage(37);
    }
    send_success_data(session);
}

// Prints the kept copy again for the session that owns the printer, and does nothing when no copy
// is kept.
void PrintJobReprint() {
    if (!g.keep_for_reprint) return;
    // Switched off while the copy is printed, or PrintJobData would append the copy to itself
    // while reading from it. It is switched on again before PrintJobEnd, which needs it to choose
    // the message and, for TCP/IP, to queue the copy.
    g.keep_for_reprint = false;
    LogLine(0, PRINT_LOG, "Reprinting barcode");
    const BYTE code = g.error_code;
    // These codes allow a fresh attempt, so the error is cleared and the printer opened or woken
    // again. A serial job that ended with PRINT_OUTPUT_ERROR keeps its code, sends no data and
    // goes straight to PrintJobEnd. The integrated printer is tried again after any error.
    if (code == PRINT_OK || code == PRINT_CONNECT_ERROR || code == PRINT_NOT_READY ||
        printer_type() == TYPE_INTEGRATED) {
        g.error_code = PRINT_OK;
        g.error_detail = 0;
        g.error_text.clear();
        g.has_error_text = false;
        open_printer();
    }
    if (g.error_code == PRINT_OK) {
        Terminal().Display_popup_message(26);
        if (!g.reprint.empty())
            PrintJobData(g.owner, g.reprint.data(), static_cast<int>(std::min<std::size_t>(g.reprint.size(), 0x7FFFFFFF)));
    }
    g.keep_for_reprint = true;
    PrintJobEnd(g.owner);
}

void PrinterCloseForSession() {
    if (g.owner < 0) return;
    // An emulation of this type that still has a print job open keeps the printer; closing now
    // would cut that job short.
    if (Session_emulation_type(g.owner) == EMULATION_VTHP && Session_emulation(g.owner).Print_job_open(g.owner)) return;
    LogLine(0, PRINT_LOG, "Closing printer");
    // Copied before ClosePrinter, which sets the owner to -1. The Enter key then goes to the
    // session that held the printer, unless its job was started without a reprint copy.
    const int owner = g.owner;
    const bool no_reprint = g.no_reprint_job;
    ClosePrinter(false);
    if (!no_reprint) Terminal().Send_enter_key(owner);
}

// Frees the copy and ends the claim. Unforced, it closes only the side in use: the Printer object,
// or for TCP/IP the queued jobs and the connection. Forced, it closes both, which also covers a
// printer left from before the type was changed. Without an owner only the copy is freed.
void ClosePrinter(bool forced) {
    std::vector<BYTE>().swap(g.reprint);
    g.reprint_allocated = false;
    if (g.owner >= 0) {
        const bool tcp = printer_type() == TYPE_TCP;
        if (!tcp || forced) release_printer();
        if (tcp || forced) {
            TCPPrintFreeAllJobs();
            TCPPrinterClose();
        }
    }
    g.owner = -1;
}

void PrinterIdleTick() {
    if (g.pending_countdown <= 0) return;
    // With the countdown at 3, the first two ticks only count down and the third shows the
    // message.
    if (--g.pending_countdown == 0) Terminal().Display_popup_message(g.pending_message);
}

// Tells the idle loop whether ticks are still needed: for a message counting down, a TCP/IP link
// in the middle of its work, or jobs still queued. A link that is idle or waiting for the user
// counts as work only while jobs are queued.
bool PrinterIdleWorkPending() {
    if (g.pending_countdown > 0) return true;
    const int link = TCPPrinterState();
    return (link != TCP_PRN_IDLE && link != TCP_PRN_WAIT_USER) || TCPPrinterQueuedJobs() > 0;
}

// Holds a single message: a second call before the first was shown replaces it and starts the
// countdown again.
void PrinterQueueStatusMessage(int number) {
    g.pending_message = number;
    g.pending_countdown = 3;
}

bool IsPrintingAvailable() { return true; }

BYTE PrintErrorCodeNow() { return g.error_code; }
// The text belongs to g and is good only until the next job start, reprint or error changes it.
// Null means that no text was given, which differs from an empty one.
const char* PrintErrorTextNow() { return g.has_error_text ? g.error_text.c_str() : nullptr; }
int PrinterOwner() { return g.owner; }

PrintJobHooks& Print_job_hooks() { return Seam_table<PrintJobHooks>(); }

void Reset_print_jobs() {
    // Replacing g also deletes the printer it holds. The COM port lives outside g, so it is closed
    // by its own call whether or not a printer was held.
    g = JobState{};
    printer_port.Close();
    Print_job_hooks() = {};
    Reset_tcp_printer();
}
