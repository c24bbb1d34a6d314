// Serial port on termios for the board jobs.  Every wait polls the port
// together with a cancel event, so "Stop" ends any wait at once.
#ifndef QX_FW_SERIAL_H
#define QX_FW_SERIAL_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace fwdwl {

// An eventfd that, once set, wakes every wait that watches it.
class CancelEvent {
public:
    CancelEvent();
    ~CancelEvent();
    CancelEvent(const CancelEvent &) = delete;
    CancelEvent &operator=(const CancelEvent &) = delete;
    void set();
    void reset();
    bool isSet() const;
    int fd() const { return fd_; }
    // Sleeps ms milliseconds; false when cancelled first.
    bool sleep(int ms) const;

private:
    int fd_;
};

constexpr int kPortFailed = -1;
constexpr int kPortCancelled = -2;

enum class LineControl { Ok, Unsupported, Failed };

class SerialPort {
public:
    SerialPort() = default;
    ~SerialPort() { close(); }
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    // Raw, 8 data bits; parity 0 none, 1 even, 2 odd; stop bits 1 or 2.
    bool open(const std::string &device, int baud, int parity = 0, int stopBits = 1);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    void watch(const CancelEvent *cancel) { cancel_ = cancel; }

    // A pty has no modem lines: Unsupported there.
    LineControl setDtr(bool on);
    bool purge();

    // All bytes or kPortFailed / kPortCancelled; timeoutMs < 0 waits as
    // long as it takes.
    int write(const void *data, size_t n, int timeoutMs = -1);
    // Exactly n bytes (as long as it takes unless timeoutMs >= 0: then
    // what arrived by then).
    int readExact(void *data, size_t n, int timeoutMs = -1);
    // Waits up to firstMs for a first byte, then takes bytes until
    // silenceMs pass without one or max arrived.  0 when nothing came.
    int readPiece(void *data, size_t max, int firstMs, int silenceMs);
    // Written without watching the cancel event (the interrupt byte sent
    // after a stop).
    bool writeUnwatched(uint8_t byte);

private:
    // 1 readable/writable, 0 timed out, kPortFailed, kPortCancelled.
    int wait(short events, int timeoutMs);
    int fd_ = -1;
    const CancelEvent *cancel_ = nullptr;
};

} // namespace fwdwl

#endif // QX_FW_SERIAL_H
