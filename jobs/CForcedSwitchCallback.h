#pragma once

#include <string>

#include "jobs/CProductJobOutcome.h"

// The sink of a forced switch to high speed. Calls arrive on the switch's worker.
class CForcedSwitchCallback {
public:
    // The lines of the switch, for a front end that words them itself; the text is the system's own.
    enum class Line {
        Version,               // "版本信息: " and the product's BIOS version, "\r\n"
        NoBiosVersion,         // "获取BIOS版本失败！！\r\n"
        NoAnswer,              // "设备无响应！！\r\n": no answer to the switch, or no return
        EnteringHighSpeed,     // "准备进入高速升级 ...\r\n"
        NoHighSpeedInterface,  // the engines' text for a port that does not open: nothing came back there
    };

    virtual ~CForcedSwitchCallback() = default;

    virtual void OnSwitchLine(Line line, std::string text)
    {
        (void)line;
        (void)text;
    }
    // Once per switch that started, last. Done: highSpeedPath is the interface
    // the product came back as, for the high-speed engine's job.
    virtual void OnSwitchResult(CProductJobOutcome outcome, std::string highSpeedPath)
    {
        (void)outcome;
        (void)highSpeedPath;
    }
};
