// The controller firmware block walk: the blocks carry the image exactly once, in order,
// and page ends and the image end fall where the transfer expects them.
#include "FirmwareBlocks.h"
#include "FuzzCheck.h"
#include "ZvProtocol.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace zv::can;
    constexpr int page = zv::fw::PageSize;
    if (size == 0 || size > zv::ArrHexSize)
        return 0;
    const int end = static_cast<int>(size);
    std::vector<uint8_t> carried;
    int pos = 0;
    int blocks = 0;
    for (;;) {
        const TFwBlock b = NextFwBlock(pos, end, data);
        FUZZ_CHECK(b.N >= 0 && b.Len >= 1 && b.Len <= 7);
        FUZZ_CHECK(b.N > 0 || b.Cmd == CmdImageEnd);
        for (int i = 0; i < b.N; ++i)
            carried.push_back(data[pos + i]);
        if (b.Cmd == CmdPageEnd || b.Cmd == CmdImageEnd)
            FUZZ_CHECK(b.Data[0] == ((pos + b.N) & 0xFF));
        if (b.Cmd == CmdPageEnd)
            FUZZ_CHECK((pos + b.N) % page == 0);
        if (b.Cmd == CmdPageStart)
            FUZZ_CHECK(pos % page == 0 && (b.Data[0] | b.Data[1] << 8) == pos / page);
        pos += b.N;
        FUZZ_CHECK(pos <= end);
        FUZZ_CHECK(++blocks <= end + 2);
        if (b.Cmd == CmdImageEnd)
            break;
    }
    FUZZ_CHECK(pos == end);
    FUZZ_CHECK(carried.size() == size);
    FUZZ_CHECK(std::memcmp(carried.data(), data, size) == 0);
    return 0;
}
