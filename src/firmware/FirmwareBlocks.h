// The blocks of a controller firmware transfer: which block follows a position.
#pragma once

#include "ZvProtocol.h"

#include <array>
#include <cstdint>

struct TFwBlock {
    uint8_t Cmd = 0;               // 29 page start, 19 data, 20 page end, 21 image end
    std::array<uint8_t, 7> Data{}; // the block's data bytes
    uint8_t Len = 0;               // 1..7
    int N = 0;                     // image bytes the block carries
};

// The block that carries the image from position pos on (end: image length, pos <= end).
TFwBlock NextFwBlock(int pos, int end, const uint8_t *image);

inline bool IsFwEndBlock(uint8_t cmd)
{
    return cmd == zv::can::CmdPageEnd || cmd == zv::can::CmdImageEnd;
}
