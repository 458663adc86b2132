// The controller transfer allocates nothing per datagram: a flash of sixteen times the
// blocks makes about as many allocations on the flashing thread as a short one. Counted
// are the allocations of operator new (standard containers, callbacks, shared state);
// Qt's containers take their memory from malloc and are not seen here.
#include "FirmwareFixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

namespace {
thread_local long allocations = 0;
}  // namespace

void *operator new(std::size_t size)
{
    ++allocations;
    if (void *p = std::malloc(size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept
{
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
    std::free(p);
}
// Every other plain form as well, so that no allocation of this program is taken from one
// allocator and given back to another (the address sanitizer brings its own forms).
void *operator new(std::size_t size, const std::nothrow_t &) noexcept
{
    ++allocations;
    return std::malloc(size == 0 ? 1 : size);
}
void *operator new[](std::size_t size)
{
    return operator new(size);
}
void *operator new[](std::size_t size, const std::nothrow_t &tag) noexcept
{
    return operator new(size, tag);
}
void operator delete(void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}
void operator delete[](void *p) noexcept
{
    std::free(p);
}
void operator delete[](void *p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void *p, const std::nothrow_t &) noexcept
{
    std::free(p);
}

TEST(TransferAllocation, ManyMoreBlocksMakeNoMoreAllocations)
{
    const QString ip = SimAddress(2);
    QJsonObject c = SimController("00-03-FF-00-00-03", 3);
    c["rebootMs"] = 0;
    SimSiteRunner sim;
    ASSERT_TRUE(sim.start(OneDeviceSite(ip, QJsonArray{c})));
    RecordingEngine rec;
    rec.engine.setNeedLog(false);
    const auto flash = [&](int size) {
        const QByteArray file = ControllerFile(size);
        rec.clear();
        const long before = allocations;
        const uint16_t firstSeq = rec.engine.LastSequence();
        EXPECT_TRUE(rec.engine.ContrFwUpdate(TTarget{*TIpv4::Parse(ip), 3}, &file)) << size;
        return std::pair<long, int>{allocations - before, uint16_t(rec.engine.LastSequence() - firstSeq)};
    };
    flash(256);  // the first flash makes what lasts (the device's round-trip entry)
    const auto [shortAllocs, shortExchanges] = flash(256);
    const auto [longAllocs, longExchanges] = flash(4096);
    ASSERT_GT(longExchanges - shortExchanges, 500);
    // Progress and status events allocate the same few per flash, whatever its length.
    EXPECT_LT(longAllocs - shortAllocs, 50) << shortAllocs << " allocations for " << shortExchanges
                                            << " exchanges, " << longAllocs << " for " << longExchanges;
}
