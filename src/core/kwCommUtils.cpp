/*
 * Sets speed, data bits, parity and stop bits of a serial port through termios. SetCommState reads
 * the current settings, has ApplyCommState check and replace the four values, and writes the
 * result back only when they were accepted.
 */
#include "core/kwCommUtils.h"

#include "platform/rtl/Exception.h"

#include <QString>

#include <termios.h>

namespace kw::comm {

unsigned BaudConstant(std::uint32_t BaudRate)
{
    struct Rate
    {
        std::uint32_t bps;
        speed_t code;
    };
    static const Rate rates[] = {
        {50, B50},           {75, B75},           {110, B110},         {134, B134},
        {150, B150},         {200, B200},         {300, B300},         {600, B600},
        {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
        {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
        {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
        {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
        {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
        {3500000, B3500000}, {4000000, B4000000},
    };
    for (const Rate &r : rates)
        if (r.bps == BaudRate)
            return r.code;
    // Zero is also the termios constant B0, which means hang up, so a caller must take it as a
    // refusal and not set it. A rate of 0 is not in the table and ends here too.
    return 0;
}

bool ApplyCommState(termios &Settings, std::uint32_t BaudRate, std::uint8_t ByteSize, std::uint8_t Parity,
                    std::uint8_t StopBits)
{
    const speed_t speed = BaudConstant(BaudRate);
    if (speed == 0 || ByteSize < 5 || ByteSize > 8 || Parity > 4 || StopBits > 2)
        return false;
    if (StopBits == 1 && ByteSize != 5)
        return false;
    termios t = Settings;
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0)
        return false;
    // The old bits must go first, since the new ones are only added: CS8 has both size bits set,
    // so adding CS7 to it would leave eight data bits.
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    t.c_cflag |= sizes[ByteSize - 5];
    // CMSPAR makes the parity bit constant: with PARODD it is always 1 (mark), without it always 0
    // (space).
    switch (Parity) {
    case 1: t.c_cflag |= PARENB | PARODD; break;
    case 2: t.c_cflag |= PARENB; break;
    case 3: t.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: t.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    // With 5-bit characters the line's "two stop bits" are one and a half.
    if (StopBits != 0)
        t.c_cflag |= CSTOPB;
    if (Parity != 0)
        t.c_iflag |= INPCK;
    else
        t.c_iflag &= ~tcflag_t(INPCK);
    Settings = t;
    return true;
}

}  // namespace kw::comm

bool SetCommState(int ID, std::uint32_t BaudRate, std::uint8_t ByteSize, std::uint8_t Parity,
                  std::uint8_t StopBits)
{
    if (ID < 0)
        throw kw::ERangeError(QStringLiteral("Ошибка проверки диапазона: номер порта %1 отрицателен").arg(ID));
    termios t{};
    if (tcgetattr(ID, &t) != 0)
        return false;
    if (!kw::comm::ApplyCommState(t, BaudRate, ByteSize, Parity, StopBits))
        return false;
    // TCSANOW makes the change at once, without waiting for queued output to be sent.
    return tcsetattr(ID, TCSANOW, &t) == 0;
}
