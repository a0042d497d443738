// The TCP/IP printer link: a 1 MiB job from the queue to a loopback printer
// with no send delay, one idle step after another, as the idle loop drives
// it. Each job makes its own connection, is woken, sent in 256-byte pieces
// and closed; the printer's half-second settling time after the wake-up is
// skipped on a fake clock, so the figure is the link's own throughput.
#include "devices/device_config_services.h"
#include "devices/print_jobs.h"
#include "devices/tcp_printer.h"
#include "foundation/terminal_config.h"
#include "hosts/print_recorder.h"
#include "platform/clock.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t JOB_BYTES = 1 << 20;

void BM_TcpPrinterOneMebibyteJob(benchmark::State& state) {
    hosts::PrintRecorder printer(false);
    if (printer.port() == 0) {
        state.SkipWithError("no loopback listener");
        return;
    }
    auto config = std::make_unique<TerminalConfig>();
    ResetTerminalConfig(config.get());
    TerminalConfig* saved = pConfig;
    pConfig = config.get();
    pConfig->PrinterConnection = 1;
    pConfig->PrinterType = 1;
    pConfig->PrintMode = 0;
    pConfig->TcpPrinterSendIntervalMs = 0;
    Reset_print_jobs();
    const std::string address = "127.0.0.1:" + std::to_string(printer.port());
    Select_tcp_printer(address.data(), static_cast<int>(address.size()));
    ScopedFakeClock time;
    time.clock.Advance(1000);

    std::vector<BYTE> job(JOB_BYTES);
    for (std::size_t i = 0; i < job.size(); ++i) job[i] = static_cast<BYTE>(i * 31);
    std::uint64_t expected = 0;
    for (auto _ : state) {
        if (!TCPPrintBarcode(job.data(), job.size(), 0)) {
            state.SkipWithError("job refused");
            break;
        }
        expected += JOB_BYTES;
        do {
            TCPPrinterStep();
            if (TCPPrinterState() == TCP_PRN_VERIFY) time.clock.Advance(501);
            if (TCPPrinterState() == TCP_PRN_ERROR) break;
        } while (TCPPrinterState() != TCP_PRN_IDLE);
        if (TCPPrinterState() != TCP_PRN_IDLE || !printer.Wait_for_bytes(expected, 20000)) {
            state.SkipWithError("the printer did not get the job");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(JOB_BYTES));
    Reset_print_jobs();
    pConfig = saved;
}
BENCHMARK(BM_TcpPrinterOneMebibyteJob)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
