#pragma once

#include <string>

// Finds the product's USB virtual serial port: the first present port whose
// hardware id contains "27dd" (either case). 1 with its name in portName, else 0.
int FindComPort(std::string& portName);
// The same, with the USB port of the device behind it in usbPort (empty when unknown).
int FindComPort(std::string& portName, std::string& usbPort);

// Finds the product's high-speed interface: the first one the platform lists
// (no other filter; the identity setting has chosen which interfaces count).
// 1 with its interface path in path, else 0.
int FindCustomDevicePath(std::string& path);

// The high-speed interface on the USB port usbPort (see CNxInterfacePath):
// where a product switched over from its low-speed interface comes back. With
// usbPort empty (not known), the one interface present, and none when there
// are more. 1 with its interface path in path, else 0.
int FindCustomDevicePathAt(const std::string& usbPort, std::string& path);
