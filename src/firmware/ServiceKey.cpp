/*
 * Turns the operator's key text into a 64-bit number, that number into six key bytes, and the exit
 * and face choices into one flag byte.
 */
#include "ServiceKey.h"

#include <limits>
#include <stdexcept>

uint64_t KeyNumber(const QString &text)
{
    uint64_t number = 0;
    bool anyDigit = false;
    for (const QChar ch : text) {
        if (ch < u'0' || ch > u'9')
            continue;
        anyDigit = true;
        const unsigned digit = static_cast<unsigned>(ch.unicode() - u'0');
        // Checked before multiplying, so number * 10 + digit never wraps past the 64-bit maximum.
        if (number > (std::numeric_limits<uint64_t>::max() - digit) / 10)
            throw std::invalid_argument("Номер ключа \"" + text.toStdString() + "\" больше 64 бит");
        number = number * 10 + digit;
    }
    if (!anyDigit)
        throw std::invalid_argument("В номере ключа \"" + text.toStdString() + "\" нет цифр");
    return number;
}

std::array<uint8_t, 6> KeyBytes(uint64_t number)
{
    std::array<uint8_t, 6> b{};
    // Byte i holds bits 8i to 8i+7: 258 gives 02 01 00 00 00 00; bits above 48 are dropped.
    for (int i = 0; i < 6; ++i)
        b[static_cast<size_t>(i)] = static_cast<uint8_t>(number >> (8 * i));
    return b;
}

uint8_t KeyFlags(bool IsExit, bool IsFace)
{
    return static_cast<uint8_t>((IsExit ? 1 : 0) | (IsFace ? 2 : 0));
}
