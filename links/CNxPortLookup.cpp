#include "links/CNxPortLookup.h"

#include "links/CNxInterfacePath.h"
#include "links/CNxPlatform.h"

namespace {

// The text between the last "(" and the last ")" of a friendly name.
std::string NameInParentheses(const std::string& friendlyName)
{
    const size_t open = friendlyName.rfind('(');
    const size_t close = friendlyName.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return {};
    }
    return friendlyName.substr(open + 1, close - open - 1);
}

}  // namespace

int FindComPort(std::string& portName)
{
    std::string usbPort;
    return FindComPort(portName, usbPort);
}

int FindComPort(std::string& portName, std::string& usbPort)
{
    std::string candidate;
    for (const CNxSerialPortInfo& port : CNxPlatform::Current().EnumerateSerialPorts()) {
        // A printer port never names the product; the port before it stays the candidate.
        std::string name = NameInParentheses(port.friendlyName);
        if (name != "LPT1") {
            candidate = std::move(name);
        }
        if (port.hardwareId.find("27dd") != std::string::npos || port.hardwareId.find("27DD") != std::string::npos) {
            portName = candidate;
            usbPort = port.usb.port;
            return 1;
        }
    }
    return 0;
}

int FindCustomDevicePath(std::string& path)
{
    const std::vector<CNxCustomInterfaceInfo> interfaces = CNxPlatform::Current().EnumerateCustomInterfaces();
    if (interfaces.empty()) {
        return 0;
    }
    path = interfaces.front().path;
    return 1;
}

int FindCustomDevicePathAt(const std::string& usbPort, std::string& path)
{
    const std::vector<CNxCustomInterfaceInfo> interfaces = CNxPlatform::Current().EnumerateCustomInterfaces();
    if (usbPort.empty()) {
        if (interfaces.size() != 1) {
            return 0;
        }
        path = interfaces.front().path;
        return 1;
    }
    for (const CNxCustomInterfaceInfo& present : interfaces) {
        if (CNxInterfacePath::UsbPortOf(present.path) == usbPort) {
            path = present.path;
            return 1;
        }
    }
    return 0;
}
