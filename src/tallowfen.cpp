// The service: runs the probes at start and 900 s after each pass, and logs
// every output that changed. It runs until a signal ends it.

#include <signal.h>

#include <array>

#include "app_logger.hpp"
#include "logging/logging.hpp"
#include "monitor.hpp"
#include "probes.hpp"

// Installs the record layout and the log file in appLogger, then writes the
// start-up record.
void logger() {
    logging::SetupLogger(appLogger);
    logStartup(appLogger);
}

int main() {
    // A failure line written to a standard error nobody reads any more must
    // not end the service. Children get default dispositions back.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &ignore, nullptr);

    std::array<SysCalls, 2> table{
        SysCalls{.currVal = {}, .prevVal = {}, .SysCall = [] { return getLsUsb(); }},
        SysCalls{.currVal = {}, .prevVal = {}, .SysCall = [] { return getDmesg(); }},
    };
    logger();
    runMonitor(table, appLogger, [] { pauseMonotonic(passPause); });
}
