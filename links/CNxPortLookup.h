#pragma once

#include <string>

// Finds the product's USB virtual serial port: the first present port whose
// hardware id contains "27dd" (either case). 1 with its name in portName, else 0.
int FindComPort(std::string& portName);

// Finds the product's high-speed interface: the first one the platform lists
// (no other filter; the identity setting has chosen which interfaces count).
// 1 with its interface path in path, else 0.
int FindCustomDevicePath(std::string& path);
