#include <unistd.h>

#include <csignal>
#include <iostream>

#include "cli/CCliApp.h"
#include "cli/CCliInterruptWatcher.h"

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread inherits the blocked signals
    // and Ctrl-C reaches only the watcher of a running job.
    const bool signalsBlocked = CCliInterruptWatcher::BlockSignals();
    // A reader that goes away (`... | head -3`) must not kill a job mid-transfer:
    // the writes to it fail instead, and the job runs to its end.
    std::signal(SIGPIPE, SIG_IGN);

    CCliApp app(std::cout, std::cerr, isatty(STDOUT_FILENO) == 1);
    app.SetWatchInterrupts(signalsBlocked);
    return app.Run(argc, argv);
}
