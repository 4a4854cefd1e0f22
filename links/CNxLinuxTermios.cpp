/*
 * Puts a terminal into raw mode, or changes its speed, with the C library's termios calls. Both
 * entry points look the rate up in one table, read the port's current settings, alter them and
 * write them back. A rate outside the table fails before the port is touched.
 */
#include "links/CNxLinuxTermios.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <array>

namespace {

struct StandardRate {
    uint32_t bitsPerSecond;
    speed_t speed;
};

// The B constants are codes for the driver and need not equal the rate, hence the pairs.
constexpr std::array<StandardRate, 30> kStandardRates = {{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
}};

// Matches exactly, without rounding to a neighbour: 250000 gives false. So does 0, which keeps B0,
// the hang-up request, from reaching the port.
bool SpeedFor(uint32_t baudRate, speed_t& speed)
{
    for (const StandardRate& rate : kStandardRates) {
        if (rate.bitsPerSecond == baudRate) {
            speed = rate.speed;
            return true;
        }
    }
    return false;
}

}  // namespace

bool CNxLinuxTermios::ConfigureRaw(int fd, uint32_t baudRate)
{
    speed_t speed = B0;
    termios settings{};
    if (!SpeedFor(baudRate, speed) || ::tcgetattr(fd, &settings) != 0) {
        return false;
    }
    // Binary data must pass unchanged: with ICRNL left set, a received 0x0D would arrive as 0x0A,
    // and IXON would swallow 0x11 and 0x13.
    settings.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
    settings.c_oflag &= ~OPOST;
    settings.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // CSIZE is a mask over the size bits, so it is cleared before CS8 goes in. CLOCAL makes the
    // port ignore the modem status lines.
    settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    settings.c_cflag |= CS8 | CREAD | CLOCAL;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (::cfsetspeed(&settings, speed) != 0 || ::tcsetattr(fd, TCSANOW, &settings) != 0) {
        return false;
    }
    // Best effort, as with termios2: not every port has modem lines.
    const int rtsLine = TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &rtsLine);
    ::tcflush(fd, TCIOFLUSH);
    return true;
}

// Starts from the settings in force, so the raw mode made by ConfigureRaw survives. Received bytes
// still queued are kept.
bool CNxLinuxTermios::SetBaudRate(int fd, uint32_t baudRate)
{
    speed_t speed = B0;
    termios settings{};
    if (!SpeedFor(baudRate, speed) || ::tcgetattr(fd, &settings) != 0 || ::cfsetspeed(&settings, speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &settings) != 0) {
        return false;
    }
    ::tcflush(fd, TCOFLUSH);
    return true;
}
