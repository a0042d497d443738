#pragma once
// A serial port on a tty device (termios, no Qt): opened exclusively, raw,
// with any baud rate (rates without a B constant, 1,350 say, go through the
// kernel's arbitrary-rate call), mark and space parity, and writes bounded
// by a time-out. Reads never wait.
//
// One object per open port; not thread-safe (the user-interface thread
// polls it).

#include "platform/win_types.h"

#include <string>

enum class SerialParity { Even, Odd, Mark, Space, None };
enum class SerialFlow { None, XonXoff, Hardware };

struct SerialLineSettings {
    DWORD baud = 38400;
    int byte_size = 8;  // 5 to 8
    SerialParity parity = SerialParity::None;
    bool two_stop_bits = false;
    SerialFlow flow = SerialFlow::None;
    BYTE xon = 0x11;
    BYTE xoff = 0x13;
};

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // Opens an existing device for reading and writing, alone (a second open
    // of the same device, by this program or another, is refused), and sets
    // its line. False with errno kept in LastError() and a text in *why.
    bool Open(const std::string& device, const SerialLineSettings& settings, std::string* why);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }

    // What has arrived, at most `size` bytes; 0 when nothing has (or on an
    // error, which LastError() then holds).
    int Read(BYTE* buffer, int size);
    // Writes until all is written or `timeout_ms` has passed; the count written.
    int Write(const BYTE* buffer, int size, DWORD timeout_ms);

    // Modem lines: DTR up or down; whether CTS is on (false when the lines
    // cannot be read: a pseudo-terminal has none, and LastError() says so).
    bool SetDtr(bool on);
    bool CtsOn();
    // Waits until everything written has left, at most `timeout_ms`; false
    // on time-out or error.
    bool Drain(DWORD timeout_ms);

    // The errno of the last failed call (0 when the last call succeeded).
    int LastError() const { return error_; }
    // The line as the device holds it now (for tests and diagnostics).
    bool ReadLine(SerialLineSettings* settings) const;
    // The device still answers: its line can be read and it has not hung
    // up (a USB adapter pulled, the far end of a pseudo-terminal gone).
    bool LineReadable() const;
    int Descriptor() const { return fd_; }

private:
    int fd_ = -1;
    int error_ = 0;
};
