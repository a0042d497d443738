// An SSL extension module without SSL_ReceiveData, for the binding test: the
// program must not bind (nor start) a module that lacks a required export.
#include "connection/wire/ssl_module.h"

#include <cstdint>

#define PARTIAL_EXPORT extern "C" __attribute__((visibility("default")))

PARTIAL_EXPORT DWORD GetTelnetExtensionType() { return 5; }
PARTIAL_EXPORT std::intptr_t GetExtensionInfo(std::intptr_t) { return 0; }
PARTIAL_EXPORT int SSL_Initialize(const char*) { return 1; }
PARTIAL_EXPORT void* SSL_OpenConnection(SOCKET, int, int, const char*) { return nullptr; }
PARTIAL_EXPORT int SSL_TestConnection(void*) { return SSL_MODULE_ERROR; }
PARTIAL_EXPORT void SSL_CloseConnection(void*) {}
PARTIAL_EXPORT int SSL_SendData(void*, const void*, int) { return SSL_MODULE_ERROR; }
