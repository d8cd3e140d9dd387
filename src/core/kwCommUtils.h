#pragma once
// Serial-port parameters of an open descriptor, in the codes the classic
// device control block uses: parity 0 none, 1 odd, 2 even, 3 mark, 4 space;
// stop bits 0 one, 1 one and a half, 2 two.

#include <cstdint>

struct termios;

// Reads the settings of the open serial port ID, replaces speed, data bits,
// parity and stop bits and writes them back. A failure of reading or writing
// (or a value the port cannot take) leaves the port as it was and is not
// reported; the result tells whether the settings were written. A negative
// ID raises kw::ERangeError.
bool SetCommState(int ID, std::uint32_t BaudRate, std::uint8_t ByteSize, std::uint8_t Parity,
                  std::uint8_t StopBits);

namespace kw::comm {
// The termios speed constant of a rate in bits per second, 0 when the rate
// has none.
unsigned BaudConstant(std::uint32_t BaudRate);
// Puts the four values into Settings; false (Settings untouched) when one of
// them has no termios form: an unknown speed, data bits outside 5..8, parity
// above 4, stop bits above 2, or one and a half stop bits with more than 5
// data bits (the line only has them with 5-bit characters).
bool ApplyCommState(termios &Settings, std::uint32_t BaudRate, std::uint8_t ByteSize, std::uint8_t Parity,
                    std::uint8_t StopBits);
}  // namespace kw::comm
