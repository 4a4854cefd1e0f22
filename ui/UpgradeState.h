#pragma once

#include <atomic>
#include <cstdint>

// Process-wide state of the upgrade windows, shared between the window thread
// and the workers of the version query and the forced switch.

constexpr uint8_t LAMP_FAILED = 0;
constexpr uint8_t LAMP_OK = 1;
constexpr uint8_t LAMP_NEUTRAL = 2;

// States of the serial version query.
constexpr uint8_t VERSION_FINISHED = 0;
constexpr uint8_t VERSION_LOADER_ANSWERED = 1;
constexpr uint8_t VERSION_WAITING = 3;

extern std::atomic<uint8_t> g_nLampState;
extern std::atomic<int> g_bUsbConnected;
extern std::atomic<int> g_bHidVersionQuery;
extern std::atomic<int> g_bForcedSwitch;
extern std::atomic<int> g_bDeviceArrived;
// End-of-job seconds counter; one counter for every window that shows one.
extern std::atomic<uint16_t> g_nElapsedSeconds;
extern std::atomic<uint8_t> g_nVersionState;
// The command-upgrade window's lamp (LAMP_*); grey whenever that window is made.
extern std::atomic<uint8_t> g_nCommandLampState;
// The four-station window's auto-burn count: 1..4, or 0 for every arrival.
// It outlives the window, for the whole program.
extern int g_nAutoBurnCount;

// Puts every value back to its program-start value (a fresh program start in tests).
void ResetUpgradeState();
