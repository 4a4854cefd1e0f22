#include "ui/UpgradeState.h"

std::atomic<uint8_t> g_nLampState{LAMP_NEUTRAL};
std::atomic<int> g_bUsbConnected{0};
std::atomic<int> g_bHidVersionQuery{0};
std::atomic<int> g_bForcedSwitch{0};
std::atomic<int> g_bDeviceArrived{0};
std::atomic<uint16_t> g_nElapsedSeconds{0};
std::atomic<uint8_t> g_nVersionState{VERSION_WAITING};
std::atomic<uint8_t> g_nCommandLampState{LAMP_NEUTRAL};
int g_nAutoBurnCount = 0;

void ResetUpgradeState()
{
    g_nLampState = LAMP_NEUTRAL;
    g_bUsbConnected = 0;
    g_bHidVersionQuery = 0;
    g_bForcedSwitch = 0;
    g_bDeviceArrived = 0;
    g_nElapsedSeconds = 0;
    g_nVersionState = VERSION_WAITING;
    g_nCommandLampState = LAMP_NEUTRAL;
    g_nAutoBurnCount = 0;
}
