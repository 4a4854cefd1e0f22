#pragma once

#include <string>
#include <vector>

// The console a command-line program runs in, as each system has it (the
// definitions are in CNx<System>System.cpp).
class CNxConsole {
public:
    // Readies the process's console at the start of main: on Linux a reader
    // that goes away makes writes fail rather than end the program; on
    // Windows the console takes UTF-8.
    static void Prepare();
    // Whether standard output is a terminal (a console) rather than a file or pipe.
    static bool StandardOutputIsTerminal();
    // The program's arguments as UTF-8 texts, argv[0] first.
    static std::vector<std::string> Arguments(int argc, char** argv);
};
