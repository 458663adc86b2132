// A frame on a simulated CAN bus, and its 16-byte datagram as a LAN device relays it.
#pragma once

#include <QByteArray>
#include <array>
#include <cstdint>

struct BusFrame {
    uint32_t id = 0;
    bool ext = true;
    uint8_t len = 0;
    std::array<uint8_t, 8> data{};

    uint8_t cls() const { return ext ? (id >> 26) & 0x07 : (id >> 8) & 0x07; }
    uint8_t bus() const { return (id >> 18) & 0xFF; }
    uint8_t sub() const { return (id >> 16) & 0x03; }
    uint8_t param() const { return (id >> 8) & 0xFF; }
    uint8_t cmd() const { return id & 0xFF; }

    // An extended frame as a controller sends it.
    static BusFrame extended(uint8_t cls, uint8_t bus, uint8_t sub, uint8_t param, uint8_t cmd)
    {
        BusFrame f;
        f.id = uint32_t(cls) << 26 | uint32_t(bus) << 18 | uint32_t(sub & 3) << 16 | uint32_t(param) << 8 | cmd;
        f.ext = true;
        f.len = 1;
        return f;
    }

    // Parses a 16-byte datagram from the tool.
    static BusFrame fromDatagram(const uint8_t *d)
    {
        BusFrame f;
        f.len = d[2] > 8 ? 8 : d[2];
        f.ext = (d[3] & 0x80) != 0;
        f.id = uint32_t(d[4]) | uint32_t(d[5]) << 8 | uint32_t(d[6]) << 16 | uint32_t(d[7]) << 24;
        for (int i = 0; i < 8; ++i)
            f.data[i] = d[8 + i];
        return f;
    }

    QByteArray toDatagram(uint16_t seq) const
    {
        QByteArray d(16, '\0');
        d[0] = static_cast<char>(seq & 0xFF);
        d[1] = static_cast<char>(seq >> 8);
        d[2] = static_cast<char>(len);
        d[3] = static_cast<char>(ext ? 0x80 : 0);
        for (int i = 0; i < 4; ++i)
            d[4 + i] = static_cast<char>(id >> (8 * i));
        for (int i = 0; i < 8; ++i)
            d[8 + i] = static_cast<char>(data[i]);
        return d;
    }
};
