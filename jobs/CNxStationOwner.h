#pragma once

#include <string>

#include "jobs/CNxStation.h"

// What a station board asks of whoever shows its stations and holds their
// engines. Called on the thread that hands the board its notices and commands.
class CNxStationOwner {
public:
    virtual ~CNxStationOwner() = default;

    // An arrival took the station: its product is connected.
    virtual void OnStationConnected(int station) { (void)station; }
    // Its product went: the station is free again.
    virtual void OnStationFreed(int station) { (void)station; }
    // Starts the application job of the station's product on the station's
    // engine of link; true when a job runs. The board counts the station as
    // started whatever the start gives: a refused start has told its reason
    // into the station's log, and counts as a job that ended in failure.
    virtual bool OnStartStation(int station, const std::string& devicePath, CNxStationLink link) = 0;
};
