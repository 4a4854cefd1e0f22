#include <iostream>
#include <string>
#include <vector>

#include "cli/CCliApp.h"
#include "cli/CCliInterruptWatcher.h"
#include "links/CNxConsole.h"

int main(int argc, char** argv)
{
    // Before any thread exists, so that every thread inherits the blocked signals
    // and Ctrl-C reaches only the watcher of a running job.
    const bool signalsBlocked = CCliInterruptWatcher::BlockSignals();
    CNxConsole::Prepare();

    const std::vector<std::string> arguments = CNxConsole::Arguments(argc, argv);
    std::vector<const char*> pointers;
    pointers.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        pointers.push_back(argument.c_str());
    }

    CCliApp app(std::cout, std::cerr, CNxConsole::StandardOutputIsTerminal());
    app.SetWatchInterrupts(signalsBlocked);
    return app.Run(static_cast<int>(pointers.size()), pointers.data());
}
