/*
 * Drives a serial port with non-blocking calls, so that poll does the waiting and a cancel event
 * can interrupt it. After open, the write and read methods loop over wait and move as many bytes
 * as the port takes or gives each time. writeUnwatched polls the port by itself, which lets it
 * send while the event is set. The event stays set until reset, so it also ends waits that begin
 * later.
 */
#include "FwSerial.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace fwdwl {

namespace {
using Clock = std::chrono::steady_clock;

// Never negative, because poll takes a negative timeout as no limit; a deadline already passed
// gives 0, a look without waiting.
int Remaining(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}
} // namespace

// ---- cancel event -------------------------------------------------------------------

CancelEvent::CancelEvent() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
CancelEvent::~CancelEvent() {
    if (fd_ >= 0) ::close(fd_);
}
void CancelEvent::set() {
    // Adding to the counter makes the descriptor readable. The waits only poll it and never read
    // it, so one set reaches all of them.
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}
void CancelEvent::reset() {
    uint64_t v;
    // A read takes the whole counter and zeroes it; the next one fails at once, as the descriptor
    // is non-blocking, and ends the loop.
    while (::read(fd_, &v, sizeof v) > 0) {
    }
}
bool CancelEvent::isSet() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}
bool CancelEvent::sleep(int ms) const {
    pollfd p{fd_, POLLIN, 0};
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // The time left is worked out anew each round, so a signal does not restart the full
        // sleep.
        int r = ::poll(&p, 1, Remaining(deadline));
        if (r > 0) return false;
        if (r == 0 && Remaining(deadline) == 0) return true;
        if (r < 0 && errno != EINTR) return true;
    }
}

// ---- port ------------------------------------------------------------------------------

bool SerialPort::open(const std::string &device, int baud, int parity, int stopBits) {
    close();
    speed_t speed;
    switch (baud) {
    case 2400: speed = B2400; break;
    case 4800: speed = B4800; break;
    case 9600: speed = B9600; break;
    case 19200: speed = B19200; break;
    case 38400: speed = B38400; break;
    case 57600: speed = B57600; break;
    case 115200: speed = B115200; break;
    default: return false;
    }
    if (parity < 0 || parity > 2 || (stopBits != 1 && stopBits != 2)) return false;
    // O_NOCTTY keeps the port from becoming the controlling terminal, and O_NONBLOCK keeps open
    // from waiting for a carrier.
    int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    termios t{};
    if (!isatty(fd) || tcgetattr(fd, &t) != 0) {
        ::close(fd);
        return false;
    }
    cfmakeraw(&t);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    // The old bits are cleared first so that no setting of an earlier user of the port survives.
    // CLOCAL ignores the modem status lines and CREAD enables the receiver.
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS)) | CS8 | CLOCAL | CREAD;
    if (parity) t.c_cflag |= PARENB | (parity == 2 ? PARODD : 0);
    if (stopBits == 2) t.c_cflag |= CSTOPB;
    t.c_iflag &= ~(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(fd, TCSANOW, &t) != 0) {
        ::close(fd);
        return false;
    }
    // Stored only after every step has succeeded, so a failed open leaves the object closed.
    fd_ = fd;
    return true;
}

void SerialPort::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

LineControl SerialPort::setDtr(bool on) {
    int bit = TIOCM_DTR;
    if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return LineControl::Ok;
    return errno == ENOTTY || errno == EINVAL ? LineControl::Unsupported : LineControl::Failed;
}

bool SerialPort::purge() { return fd_ >= 0 && tcflush(fd_, TCIOFLUSH) == 0; }

int SerialPort::wait(short events, int timeoutMs) {
    pollfd p[2] = {{fd_, events, 0}, {cancel_ ? cancel_->fd() : -1, POLLIN, 0}};
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        int r = ::poll(p, cancel_ ? 2 : 1, timeoutMs < 0 ? -1 : Remaining(deadline));
        if (r < 0) {
            if (errno == EINTR) continue;
            return kPortFailed;
        }
        // Tested before the port, so a stop wins even when bytes are ready.
        if (cancel_ && (p[1].revents & POLLIN)) return kPortCancelled;
        // Tested before the error bits, so bytes still queued at a hang-up can be read.
        if (p[0].revents & events) return 1;
        if (p[0].revents & (POLLERR | POLLNVAL | POLLHUP)) return kPortFailed;
        if (r == 0) return 0;
    }
}

int SerialPort::write(const void *data, size_t n, int timeoutMs) {
    if (fd_ < 0) return kPortFailed;
    const uint8_t *p = static_cast<const uint8_t *>(data);
    size_t done = 0;
    while (done < n) {
        // The timeout applies to each wait and not to the whole block; running out of it counts as
        // a failure.
        int w = wait(POLLOUT, timeoutMs);
        if (w <= 0) return w == 0 ? kPortFailed : w;
        ssize_t k = ::write(fd_, p + done, n - done);
        if (k < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return kPortFailed;
        }
        done += static_cast<size_t>(k);
    }
    return static_cast<int>(done);
}

bool SerialPort::writeUnwatched(uint8_t byte) {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 1000) <= 0) return false;
    return ::write(fd_, &byte, 1) == 1;
}

int SerialPort::readExact(void *data, size_t n, int timeoutMs) {
    if (fd_ < 0) return kPortFailed;
    uint8_t *p = static_cast<uint8_t *>(data);
    size_t got = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    while (got < n) {
        // One deadline covers the whole block, so slow bytes do not extend it. A failure or a stop
        // returns its code in place of the count so far.
        int w = wait(POLLIN, timeoutMs < 0 ? -1 : Remaining(deadline));
        if (w < 0) return w;
        if (w == 0) break;
        ssize_t k = ::read(fd_, p + got, n - got);
        if (k < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return kPortFailed;
        }
        got += static_cast<size_t>(k);
    }
    return static_cast<int>(got);
}

int SerialPort::readPiece(void *data, size_t max, int firstMs, int silenceMs) {
    if (fd_ < 0) return kPortFailed;
    uint8_t *p = static_cast<uint8_t *>(data);
    size_t got = 0;
    int timeout = firstMs;
    while (got < max) {
        int w = wait(POLLIN, timeout);
        if (w < 0) return w;
        if (w == 0) break;
        ssize_t k = ::read(fd_, p + got, max - got);
        if (k < 0) {
            if (errno == EAGAIN || errno == EINTR) continue;
            return kPortFailed;
        }
        got += static_cast<size_t>(k);
        // From here on the silence limit applies and restarts with each piece: with 1000 and 50, a
        // reply may begin late but ends after 50 ms of quiet.
        timeout = silenceMs;
    }
    return static_cast<int>(got);
}

} // namespace fwdwl
