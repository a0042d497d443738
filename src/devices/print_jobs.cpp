#include "devices/print_jobs.h"

#include "foundation/log.h"

#include <array>

namespace {

constexpr DWORD LOG_MASK_PRINT = 0x2000;
constexpr int SESSIONS = 4;

struct Job {
    bool open = false;
    std::size_t bytes = 0;
};
std::array<Job, SESSIONS> jobs;

bool valid(int session) { return session >= 0 && session < SESSIONS; }

}  // namespace

bool PrintJobStart(int session) {
    if (!valid(session)) return false;
    jobs[session] = {true, 0};
    LogLine(0, LOG_MASK_PRINT, "Print job started for session %d", session + 1);
    return true;
}

void PrintJobData(int session, const BYTE* data, int length) {
    if (!valid(session) || !jobs[session].open || !data || length <= 0) return;
    jobs[session].bytes += static_cast<std::size_t>(length);
    LogHexDump(LOG_MASK_PRINT, data, static_cast<DWORD>(length), "Print job data for session %d:", session + 1);
}

void PrintJobEnd(int session) {
    if (!valid(session) || !jobs[session].open) return;
    LogLine(0, LOG_MASK_PRINT, "Print job ended for session %d: %u bytes", session + 1,
            static_cast<unsigned>(jobs[session].bytes));
    jobs[session] = {};
}

std::size_t PrintJobBytes(int session) { return valid(session) && jobs[session].open ? jobs[session].bytes : 0; }

void RfidHostCommand(int session, const BYTE*, int length, BYTE final) {
    LogLine(1, LOG_MASK_PRINT, "RFID host command '%c' (%d parameter bytes) for session %d: no RFID reader", final,
            length, session + 1);
}

void Reset_print_jobs() { jobs = {}; }
