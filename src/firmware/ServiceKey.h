// The test key: from the operator's text to the six data bytes of the key command.
#pragma once

#include <QString>
#include <array>
#include <cstdint>

// The decimal digits of text, every other character dropped, read as an unsigned 64-bit
// number. Throws std::invalid_argument when there is no digit or the number does not fit.
uint64_t KeyNumber(const QString &text);
// The lowest 48 bits of the number, least significant byte first.
std::array<uint8_t, 6> KeyBytes(uint64_t number);
// Flags of the key command: bit 0 exit reader, bit 1 face identification.
uint8_t KeyFlags(bool IsExit, bool IsFace);
