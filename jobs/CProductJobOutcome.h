#pragma once

// How a job outside the engines (the version query, the forced switch) ended.
enum class CProductJobOutcome {
    Done,       // the version was read; the product is back on its high-speed interface
    Failed,     // the product was reached but did not give what was asked
    NotOpened,  // its link did not open (no product, no port): nothing was sent
    Stopped,    // the job was stopped before it ended
};
