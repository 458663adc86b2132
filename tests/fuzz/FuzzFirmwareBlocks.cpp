// The controller firmware block walk: the blocks carry the image exactly once, in order,
// and page ends and the image end fall where the transfer expects them.
#include "FirmwareBlocks.h"
#include "FuzzCheck.h"

#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 3 * 65536)
        return 0;
    const int end = static_cast<int>(size);
    std::vector<uint8_t> carried;
    int pos = 0;
    int blocks = 0;
    for (;;) {
        const TFwBlock b = NextFwBlock(pos, end, data);
        FUZZ_CHECK(b.N >= 0 && b.Len >= 1 && b.Len <= 7);
        FUZZ_CHECK(b.N > 0 || b.Cmd == 21);
        for (int i = 0; i < b.N; ++i)
            carried.push_back(data[pos + i]);
        if (b.Cmd == 20 || b.Cmd == 21)
            FUZZ_CHECK(b.Data[0] == ((pos + b.N) & 0xFF));
        if (b.Cmd == 20)
            FUZZ_CHECK((pos + b.N) % 256 == 0);
        if (b.Cmd == 29)
            FUZZ_CHECK(pos % 256 == 0 && (b.Data[0] | b.Data[1] << 8) == pos / 256);
        pos += b.N;
        FUZZ_CHECK(pos <= end);
        FUZZ_CHECK(++blocks <= end + 2);
        if (b.Cmd == 21)
            break;
    }
    FUZZ_CHECK(pos == end);
    FUZZ_CHECK(carried.size() == size);
    FUZZ_CHECK(std::memcmp(carried.data(), data, size) == 0);
    return 0;
}
