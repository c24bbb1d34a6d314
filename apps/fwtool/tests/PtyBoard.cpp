/*
 * Plays a serial device on a pseudo-terminal so that a tool can talk to it as it would to
 * hardware. A start call stores the configuration, sends the opening text if there is one and
 * starts a thread. The thread reads the master side and feeds the bytes one by one to a state
 * machine, which answers over the same master. What arrives is recorded under one mutex; the
 * accessors copy it out under that mutex, and the wait calls sleep until a chunk brings the count
 * they need. An object plays one script: a second start would assign over a joinable std::thread,
 * which terminates the process.
 */
#include "PtyBoard.h"

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace fwtest {

namespace {
const uint8_t kPattern[8] = {0xBB, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
// Both enums live in the one int state_ and both begin at 0, so a value means something only
// together with kind_.
enum KwState { kPattern0, kBlocks, kWaitKey, kConsole, kHung };
enum AisState { kFirst, kSecond, kAfter };
const char *kBanner = "\r\nU-Boot 2009.08 (sim)\r\nHit any key to stop autoboot:  3 ";
} // namespace

PtyBoard::PtyBoard() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) throw std::runtime_error("pty");
    device_ = ptsname(master_);
    slave_ = open(device_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    tcgetattr(slave_, &t);
    // Raw mode turns off echo, line editing and CR/NL translation; otherwise bytes such as 0x03,
    // 0x04 and '\r' would be acted on by the terminal instead of passing through.
    cfmakeraw(&t);
    tcsetattr(slave_, TCSANOW, &t);
    // Wakes the poll in loop, which has no timeout of its own.
    stopFd_ = eventfd(0, EFD_CLOEXEC);
}

PtyBoard::~PtyBoard() {
    uint64_t one = 1;
    // Signal, join, then close: the thread uses both descriptors until it returns. An object that
    // was never started has nothing to join.
    [[maybe_unused]] ssize_t n = write(stopFd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    close(stopFd_);
    close(slave_);
    close(master_);
}

void PtyBoard::startKirkwood(const KirkwoodConfig &c) {
    // Everything the thread reads is set before it starts, so these writes need no lock.
    kw_ = c;
    kind_ = Kind::Kirkwood;
    state_ = c.uartBoot ? kPattern0 : kWaitKey;
    if (!c.uartBoot) send(kBanner);
    thread_ = std::thread(&PtyBoard::loop, this);
}

void PtyBoard::startAis(const AisConfig &c) {
    ais_ = c;
    kind_ = Kind::Ais;
    state_ = kFirst;
    send(c.bootme);
    thread_ = std::thread(&PtyBoard::loop, this);
}

// A write may take only part of the string, hence the loop; on an error the rest is dropped. The
// feed methods call this with mutex_ held, so it must not lock it.
void PtyBoard::send(const std::string &s) {
    size_t done = 0;
    while (done < s.size()) {
        ssize_t k = write(master_, s.data() + done, s.size() - done);
        if (k <= 0) return;
        done += static_cast<size_t>(k);
    }
}

void PtyBoard::loop() {
    for (;;) {
        pollfd p[2] = {{master_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) continue;
        // Stop is tested before input, so bytes still unread at destruction are discarded.
        if (p[1].revents & POLLIN) return;
        if (!(p[0].revents & POLLIN)) continue;
        uint8_t b[512];
        ssize_t n = read(master_, b, sizeof b);
        if (n <= 0) continue;
        // Held for the whole chunk, answers included: a test that has already seen an answer
        // blocks here until the matching record is complete.
        std::lock_guard<std::mutex> l(mutex_);
        for (ssize_t i = 0; i < n; ++i) feed(b[i]);
        changed_.notify_all();
    }
}

void PtyBoard::feed(uint8_t b) {
    ++seen_;
    received_.push_back(b);
    if (kind_ == Kind::Kirkwood) feedKirkwood(b);
    else feedAis(b);
}

void PtyBoard::feedKirkwood(uint8_t b) {
    switch (state_) {
    case kPattern0:
        buf_.push_back(b);
        // A sliding window of eight finds the pattern at any offset: after one stray byte and the
        // pattern, the ninth push drops the stray and the compare succeeds.
        if (buf_.size() > 8) buf_.erase(buf_.begin());
        if (buf_.size() == 8 && std::memcmp(buf_.data(), kPattern, 8) == 0) {
            buf_.clear();
            // Only an answer of 0x15 moves on to the blocks. Silence or another answer leaves the
            // board looking for the pattern again.
            if (kw_.patternAnswer < 0) return;
            send(std::string(1, static_cast<char>(kw_.patternAnswer)));
            if (kw_.patternAnswer == 0x15) state_ = kBlocks;
        }
        return;
    case kBlocks:
        // 0x04 ends the transfer only between blocks; inside one it is ordinary data.
        if (buf_.empty() && b == 0x04) {
            eot_ = true;
            state_ = kWaitKey;
            send(kBanner);
            return;
        }
        // Pattern bytes still in flight after the answer are dropped.
        if (buf_.empty() && b != 0x01) return;
        buf_.push_back(b);
        if (buf_.size() < 132) return;
        {
            blocks_.push_back(buf_);
            uint8_t sum = 0;
            for (int i = 3; i < 131; ++i) sum = static_cast<uint8_t>(sum + buf_[static_cast<size_t>(i)]);
            // A block is 3 header bytes, 128 data bytes and their sum modulo 256. The header is
            // the same for each block, so the number in it does not advance.
            const bool good = buf_[0] == 0x01 && buf_[1] == 0x01 && buf_[2] == 0xFE && sum == buf_[131];
            // Counts accepted blocks, so a resend keeps its number. With naks {2: 1}, the first
            // copy of block 2 is refused and the second accepted, because naksGiven_ is then 1.
            const int number = blockNo_ + 1;
            std::vector<uint8_t> data(buf_.begin() + 3, buf_.begin() + 131);
            buf_.clear();
            if (number == kw_.silentBlock) return;
            auto it = kw_.naks.find(number);
            if (!good || (it != kw_.naks.end() && naksGiven_ < it->second)) {
                ++naksGiven_;
                send("\x15");
                return;
            }
            naksGiven_ = 0;
            ++blockNo_;
            image_.insert(image_.end(), data.begin(), data.end());
            send("\x06");
        }
        return;
    case kWaitKey:
        // The byte that stops the countdown is used up here and never reaches the command line.
        state_ = kConsole;
        send("\r\n>> ");
        return;
    case kConsole:
        if (b == 0x03) {
            commands_.push_back("^C");
            send("\r\n>> ");
            return;
        }
        if (b == '\r') {
            commands_.push_back(line_);
            std::string cmd = line_;
            line_.clear();
            if (cmd == "reset") {
                state_ = kWaitKey;
                send("\r\nresetting ..." + std::string(kBanner));
            } else if (!kw_.hangAfter.empty() && cmd == kw_.hangAfter) {
                state_ = kHung;
            } else {
                send("\r\n>> ");
            }
            return;
        }
        line_ += static_cast<char>(b);
        send(std::string(1, static_cast<char>(b)));
        return;
    // Nothing leads out of this state; ^C is recorded but gets no prompt.
    case kHung:
        if (b == 0x03) commands_.push_back("^C");
        return;
    default:
        return;
    }
}

void PtyBoard::feedAis(uint8_t b) {
    (void)b;
    switch (state_) {
    case kFirst:
        // Counted before comparing, so the configured sizes must be at least 1 to be met.
        if (++taken_ == ais_.firstBytes) {
            taken_ = 0;
            state_ = kSecond;
            send("DONE");
            send("..dvkboot");
        }
        return;
    case kSecond:
        image_.push_back(b);
        if (++taken_ == ais_.secondBytes) {
            state_ = kAfter;
            // The count goes out highest byte first: 70000 is sent as 00 01 11 70.
            const uint32_t c = static_cast<uint32_t>(ais_.reportedCount < 0 ? static_cast<long>(taken_) : ais_.reportedCount);
            std::string rx = "RX";
            for (int s = 24; s >= 0; s -= 8) rx += static_cast<char>(c >> s & 0xFF);
            send(rx);
            // A reported count that differs from the bytes taken ends the exchange, as does a
            // negative erase answer; the programming result follows only a 0x06.
            if (ais_.reportedCount >= 0 && ais_.reportedCount != static_cast<long>(taken_)) return;
            if (ais_.eraseAnswer < 0) return;
            send(std::string(1, static_cast<char>(ais_.eraseAnswer)));
            if (ais_.eraseAnswer == 0x06) send(ais_.programOk ? "DONE" : "\x15");
        }
        return;
    default:
        return;
    }
}

std::vector<std::string> PtyBoard::commands() {
    std::lock_guard<std::mutex> l(mutex_);
    return commands_;
}
std::vector<std::vector<uint8_t>> PtyBoard::blocks() {
    std::lock_guard<std::mutex> l(mutex_);
    return blocks_;
}
std::vector<uint8_t> PtyBoard::image() {
    std::lock_guard<std::mutex> l(mutex_);
    return image_;
}
std::vector<uint8_t> PtyBoard::received() {
    std::lock_guard<std::mutex> l(mutex_);
    return received_;
}
size_t PtyBoard::bytesSeen() {
    std::lock_guard<std::mutex> l(mutex_);
    return seen_;
}
bool PtyBoard::eot() {
    std::lock_guard<std::mutex> l(mutex_);
    return eot_;
}
void PtyBoard::waitCommands(size_t n) {
    std::unique_lock<std::mutex> l(mutex_);
    // n is a total since the start, not an increment; a total already reached returns at once.
    changed_.wait(l, [&] { return commands_.size() >= n; });
}
void PtyBoard::waitBytes(size_t n) {
    std::unique_lock<std::mutex> l(mutex_);
    changed_.wait(l, [&] { return seen_ >= n; });
}

} // namespace fwtest
