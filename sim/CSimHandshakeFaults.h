#pragma once

// Faults of a boot loader that takes handshake words and an echoed rate code
// before the image. The defaults inject none.
struct CSimHandshakeFaults {
    // Handshake word wrongWord (1-based) is answered with a wrong byte wrongWordTimes times,
    // and the product starts over with the first word.
    int wrongWord = 0;
    int wrongWordTimes = 1;
    // The product gives no answer to this word (1-based) and stays silent for the rest of the job.
    int silentAtWord = 0;
    // The cable is pulled as handshake word pullCableAtWord (1-based) arrives.
    int pullCableAtWord = 0;
    // The rate code comes back changed (the product still switches to the rate it was asked for).
    bool wrongRateEcho = false;
    // The rate code gets no answer and the product stays silent for the rest of the job.
    bool silentRateEcho = false;
    // The cable is pulled as the rate code arrives.
    bool pullCableAtRateCode = false;
};
