#pragma once

#include <string>

// Finds the product's USB virtual serial port: the first present port whose
// hardware id contains "27dd" (either case). 1 with its name in portName, else 0.
int FindComPort(std::string& portName);
