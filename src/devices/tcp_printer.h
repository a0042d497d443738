#pragma once
// The TCP/IP printer link: whole print jobs queue here (four at most) and a
// state machine, one step per idle pass, connects without blocking, wakes
// the printer, asks a model-5 printer for its status, sends the job in
// pieces, offers a reprint or confirms completion, and closes the
// connection when the queue is empty. Errors end in an address prompt or an
// error screen that the user answers through the message screens.
//
// The printer's address and port are device_config_services.h's
// (Select_tcp_printer). User-interface thread only.

#include "platform/win_types.h"

#include <cstddef>

enum TcpPrinterState {
    TCP_PRN_IDLE = 0,
    TCP_PRN_CONNECT = 1,
    TCP_PRN_CONNECT_PENDING = 2,
    TCP_PRN_WAKE = 3,
    TCP_PRN_VERIFY = 4,
    TCP_PRN_PRINT = 5,
    TCP_PRN_JOB_SENT = 6,
    TCP_PRN_CLOSE = 7,
    TCP_PRN_ERROR = 8,
    TCP_PRN_WAIT_USER = 9,
};

constexpr int TCP_PRN_QUEUE_SLOTS = 4;
constexpr std::size_t TCP_PRN_PIECE = 256;

// Queues a copy of a job; false when it was dropped (all four slots taken,
// or no memory), which the caller reports.
bool TCPPrintBarcode(const BYTE* data, std::size_t length, int session);
void TCPPrinterStep();
// Frees the job being printed and moves the rest up: true when the queue is
// now empty (the link then closes).
bool TCPEndPrintJob();
void TCPPrintFreeAllJobs();
void TCPPrinterClose();
void TCPPrinterSetState(int state);
// The user's answer to the address prompt (message 48) from the input
// queue: true with *given set when there was one.
bool TCPPrinterGetPromptKey(BYTE* given);

// For tests and the message screens.
int TCPPrinterState();
int TCPPrinterErrorCode();
int TCPPrinterErrorGroup();
int TCPPrinterQueuedJobs();

// Tests: back to the start values, the socket closed.
void Reset_tcp_printer();
