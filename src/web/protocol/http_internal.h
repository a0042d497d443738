#pragma once
// Shared between the pool and the pump of the web engine; no other library
// includes it.

#include "web/protocol/http_engine.h"

#include <array>
#include <cstdint>

// What a pool thread keeps across its requests: its easy handle (the
// connection, reused while the key matches) and its share handle.
struct HttpPoolConnection {
    void* easy = nullptr;  // CURL*
    std::array<std::uint8_t, 20> key{};
    PooledInternetHandle* session = nullptr;
    std::array<std::uint8_t, 20> session_key{};
};

// Runs one request on the calling pool thread; the job holds the response
// (or the error) and its sink has been told when it returns.
void HttpHandlerThread(CHttpHandlerThreadData* job, HttpPoolConnection* connection);
// Closes the connection's easy handle and lets its share handle go.
void CloseHttpPoolConnection(HttpPoolConnection* connection, bool close_session);
// True while the engine is being torn down: transfers abort.
bool HttpEngineStopping();

// --- shared by the pump and the body processing ---

#include "web/protocol/http_job.h"

#include <chrono>
#include <string>

struct HttpRun;

enum class HttpOutcome { none, deliver, redirect, error_end, proxy_auth };

// The body of the final response as it arrives.
struct HttpBody {
    HttpOutcome outcome = HttpOutcome::none;
    bool compressed = false;
    std::string encoding;   // "gzip" or "deflate" when compressed
    std::string raw;        // the compressed body as received
    std::uint64_t discarded = 0;
    void Reset() { *this = HttpBody(); }
};

// One attempt of a run: what libcurl's callbacks see.
struct HttpTransfer {
    HttpRun* run = nullptr;
    CHttpHandlerThreadData* job = nullptr;
    HttpBody body;
    std::string headers;          // the current response's header block
    long status = 0;
    bool block_done = false;      // the current header block is complete
    bool request_sent = false;
    DWORD abort_error = 0;        // why a callback stopped the transfer
    bool aborted_by_host = false; // detached, or the engine stopping
    std::chrono::steady_clock::time_point last_byte = std::chrono::steady_clock::now();
    int receive_timeout_ms = 0;
    std::string redirect;         // the absolute target of a redirect
    SslPeerVerification peer;
    bool peer_seen = false;
    std::string pinned;
};

// The final header block is complete: decide what the response is and, for
// a page, hand its headers to the browser. False stops the transfer.
bool HttpBodyHeadersDone(HttpTransfer* t);
// Body bytes; false stops the transfer (a limit was passed).
bool HttpBodyAppend(HttpTransfer* t, const char* data, std::size_t length);
// The transfer ended well: decompression, inserts, completion.
void HttpEndOfBody(CHttpHandlerThreadData* job, HttpTransfer* t);
// Every run ends here: the error page, the last reports, the result.
void HttpEndOfRun(CHttpHandlerThreadData* job, HttpTransfer* t);
