#pragma once

// Outcome of the server's comparison of a fragment's hash.
struct VeryfyHashResult {
    enum Value {
        Match = 0,     // the server answered "OK"
        Mismatch = 1,  // the server answered "FAIL"
        NoData = 2,    // anything else, no answer, or a cancelled request
    };
};
