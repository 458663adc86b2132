/*
 * Picks the next block of a controller transfer from the position alone. Where the low byte of pos
 * is 0 and bytes remain, a page-start block goes out; at or past the end, a bare image-end block.
 * At PageEndOffset, or within EndBytes of the end, a closing block goes out; otherwise a data
 * block. ContrFwUpdate adds N to its position after each exchange that succeeds.
 */
#include "FirmwareBlocks.h"

#include "ZvProtocol.h"

#include <algorithm>
#include <cstring>

using namespace zv;

TFwBlock NextFwBlock(int pos, int end, const uint8_t *image)
{
    TFwBlock b;
    const int low = pos & 0xFF;
    const int left = end - pos;
    if (low == 0 && left > 0) {
        // A position at a page boundary that is also the end is closed by an image-end block.
        b.Cmd = can::CmdPageStart;
        b.N = std::min(fw::PageStartBytes, left);
        // The page number as two bytes, low byte first, ahead of the page's first image bytes.
        b.Data[0] = static_cast<uint8_t>((pos / fw::PageSize) & 0xFF);
        b.Data[1] = static_cast<uint8_t>((pos / fw::PageSize) >> 8);
        std::memcpy(&b.Data[2], image + pos, static_cast<size_t>(b.N));
        b.Len = static_cast<uint8_t>(2 + b.N);
    } else if (left <= 0) {
        b.Cmd = can::CmdImageEnd;
        b.Data[0] = static_cast<uint8_t>(low);
        b.Len = 1;
    } else if (low == fw::PageEndOffset || left <= fw::EndBytes) {
        b.N = std::min(fw::EndBytes, left);
        // When this block reaches the end, it closes the image instead of the page.
        b.Cmd = pos + b.N >= end ? can::CmdImageEnd : can::CmdPageEnd;
        // The first byte carries the low byte of the position after this block's bytes.
        b.Data[0] = static_cast<uint8_t>((low + b.N) & 0xFF);
        std::memcpy(&b.Data[1], image + pos, static_cast<size_t>(b.N));
        b.Len = static_cast<uint8_t>(1 + b.N);
    } else {
        b.Cmd = can::CmdData;
        b.N = std::min(fw::DataBytes, left);
        std::memcpy(b.Data.data(), image + pos, static_cast<size_t>(b.N));
        b.Len = static_cast<uint8_t>(b.N);
    }
    return b;
}
