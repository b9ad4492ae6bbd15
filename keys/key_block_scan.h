// What a key import hands the engine: the key data as packets, without the
// keys the engine cannot read, and how many keys that is.
#pragma once

#include <string>
#include <vector>

struct KeyBlockScan {
    // Binary packets of the keys the engine reads; the input unchanged when
    // it was not understood.
    std::string keys;
    int count = 0;  // primary keys in keys; 0 when not understood
    // User ids (or key numbers) of keys left out: elliptic-curve keys,
    // which the engine takes half and stores broken.
    std::vector<std::string> unsupported;
};

KeyBlockScan ScanKeyBlocks(const std::string& input);
