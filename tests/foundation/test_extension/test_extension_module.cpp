// A small extension module for the extension-manager tests. One source makes
// several modules through compile definitions:
//   TEST_EXTENSION_TYPE     the type GetTelnetExtensionType reports
//   TEST_EXTENSION_FULL     exports GetExtensionInfo and the About page
//   TEST_EXTENSION_KEEP     UnloadWhenDone answers 0 (the module asks to stay)
// It has no link dependency on the program: it logs only through the entry
// points handed to QVLoggerDLLInit.
#include "foundation/extension_interface.h"

#include <cstdint>

namespace {

LogLineFunction host_log_line = nullptr;
void* host_level = nullptr;
int logger_init_calls = 0;

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void QVLoggerDLLInit(void* level, LogWriteFunction, LogLineFunction log_line,
                                                            LogTraceFunction, LogHexDumpFunction) {
    host_level = level;
    host_log_line = log_line;
    ++logger_init_calls;
}

__attribute__((visibility("default"))) DWORD GetTelnetExtensionType() { return TEST_EXTENSION_TYPE; }

#if TEST_EXTENSION_FULL
__attribute__((visibility("default"))) std::intptr_t GetExtensionInfo(std::intptr_t argument) {
    return argument * 2 + 1;
}

__attribute__((visibility("default"))) int GetPropSheetCount() { return 2; }

__attribute__((visibility("default"))) std::intptr_t GetPropSheet(std::intptr_t a, std::intptr_t b) { return a * 100 + b; }

__attribute__((visibility("default"))) void GetAboutPropSheet(PropSheetPage* page) {
    page->nTemplateId = 7001;
    page->pszTitle = u"Test Scanner";
}

// The wrapper's own export, bound by the test's subclass.
__attribute__((visibility("default"))) int SCAN_Ping(int value) { return value + 40; }
#endif

__attribute__((visibility("default"))) BOOL UnloadWhenDone() { return TEST_EXTENSION_KEEP ? 0 : 1; }

// Test hooks: what the module was handed, and a line logged through the host.
__attribute__((visibility("default"))) int TestExtension_LoggerInitCalls() { return logger_init_calls; }
__attribute__((visibility("default"))) void* TestExtension_HostLevel() { return host_level; }
__attribute__((visibility("default"))) int TestExtension_LogThroughHost(const char* text) {
    return host_log_line ? host_log_line(0, 0x400000, "module says %s", text) : -100;
}

}  // extern "C"
