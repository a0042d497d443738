#pragma once
// Print jobs: one job at a time goes from a session to the one configured
// printer (PrinterConnection: 0 serial, 1 TCP/IP, 2 IrDA, 3 Bluetooth, 4
// integrated). The VT printer controller, the 5250/3270 print data, scripts
// and web pages all start a job, hand it blocks and end it; the user sees
// the progress as numbered notices and answers error notices with keys
// (Enter closes, R reprints). A copy of the job is kept for a reprint.
//
// Also the log-only RFID commands a VT host sends, until the RFID layer
// exists. User-interface thread only.

#include "platform/win_types.h"

#include <cstddef>
#include <memory>
#include <string>

// Results of a job (the notices turn them into texts).
constexpr BYTE PRINT_OK = 0;
constexpr BYTE PRINT_CONNECT_ERROR = 1;
constexpr BYTE PRINT_OUTPUT_ERROR = 2;
constexpr BYTE PRINT_IR_NAME_ERROR = 4;
constexpr BYTE PRINT_OUT_OF_MEMORY = 5;
constexpr BYTE PRINT_IN_USE = 6;
constexpr BYTE PRINT_NOT_AVAILABLE = 7;
constexpr BYTE PRINT_NOT_READY = 8;

// Jobs above this are not kept for a reprint (and the TCP/IP printer, which
// takes whole jobs, refuses them).
constexpr std::size_t PRINT_JOB_LIMIT = 16u * 1024 * 1024;

// A local printer.
class Printer {
public:
    enum Kind { Serial = 0, IrDA = 1, Bluetooth = 2, Integrated = 3 };
    explicit Printer(Kind kind) : kind_(kind) {}
    virtual ~Printer() = default;
    virtual bool Open() = 0;
    virtual bool IsOpen() = 0;
    virtual void Close() = 0;
    virtual bool Wake() = 0;
    virtual bool Write(const BYTE* data, std::size_t length) = 0;
    virtual bool Flush() = 0;
    virtual BYTE GetGenericError() { return 0; }
    virtual DWORD GetDeviceSpecificError() { return 0; }
    // Null for none.
    virtual const char* GetDeviceSpecificErrorString() { return nullptr; }
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

// The integrated printer's module, as the printer wraps it (null: none
// loaded).
class PrinterExtensionPort {
public:
    virtual ~PrinterExtensionPort() = default;
    virtual bool Connect() = 0;
    virtual bool IsConnected() = 0;
    virtual void Disconnect() = 0;
    virtual bool SendWakeupString() = 0;
    virtual bool Send(const BYTE* data, std::size_t length) = 0;
    virtual bool Flush() = 0;
    virtual BYTE GetGenericError() = 0;
    virtual DWORD GetDeviceSpecificError() = 0;
    virtual bool GetDeviceSpecificErrorString(char* buffer, std::size_t size) = 0;
};
extern PrinterExtensionPort* Printer_extension;

bool PrintJobStart(int session);
bool PrintJobStartNoReprint(int session);
// True when the block was written to a local printer or queued for the
// TCP/IP printer.
bool PrintJobData(int session, const BYTE* data, int length);
void PrintJobEnd(int session);
void PrintJobReprint();
void PrinterCloseForSession();
void ClosePrinter(bool forced);
void PrinterIdleTick();
// Whether the idle passes have printer work to step on their own: a queued
// status notice counting its passes down, or the TCP/IP link working on a
// job (a link waiting for the user's key waits for that key).
bool PrinterIdleWorkPending();
void PrinterQueueStatusMessage(int number);
bool IsPrintingAvailable();

// The job's result and the integrated printer's error text (a copy: the
// printer that gave it may be gone while a notice still shows it).
BYTE PrintErrorCodeNow();
const char* PrintErrorTextNow();
int PrinterOwner();
struct PrintJobHooks {
    // Tests: a printer object of their own in place of the one the
    // configuration names (null: made from the configuration).
    std::unique_ptr<Printer> (*Make_printer)(int printer_type) = nullptr;
};
PrintJobHooks& Print_job_hooks();

// Tests: no job, no printer, nothing kept.
void Reset_print_jobs();
