#pragma once

#include <string>

#include "jobs/CProductJobOutcome.h"

// The sink of a version query. Calls arrive on the query's worker, and, for a
// serial query, on its port's reader thread; never two at once.
class CVersionQueryCallback {
public:
    // What went wrong, for a front end that words it itself; the text is the system's own.
    enum class Problem {
        NoBiosVersion,         // "获取BIOS版本失败！！"
        NoLoaderVersion,       // "获取Loader版本失败！！"
        UnexpectedSerialLine,  // "串口获取版本失败！！": a line that is neither a version nor the loader's answer
    };

    virtual ~CVersionQueryCallback() = default;

    // The version text read, as the product gave it.
    virtual void OnVersionText(std::string text) { (void)text; }
    virtual void OnVersionProblem(Problem problem, std::string text)
    {
        (void)problem;
        (void)text;
    }
    // Once per query that started, last.
    virtual void OnVersionResult(CProductJobOutcome outcome) { (void)outcome; }
};
