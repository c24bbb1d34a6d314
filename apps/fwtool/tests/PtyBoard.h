// Boards on a pseudo-terminal for the serial jobs' tests: the network
// board's UART boot ROM and u-boot console, and an expansion board's AIS
// boot ROM with its flash programmer.  The test holds the terminal side
// open (raw) so the tool's opens and closes never hang the line up.
#ifndef QX_FW_PTY_BOARD_H
#define QX_FW_PTY_BOARD_H

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fwtest {

struct KirkwoodConfig {
    bool uartBoot = true;          // false: the console only (script modes)
    int patternAnswer = 0x15;      // -1: never answers
    std::map<int, int> naks;       // block number (1-based) -> NAKs before the ACK
    int silentBlock = 0;           // this block gets no answer
    std::string hangAfter;         // no prompt after this command
};

struct AisConfig {
    std::string bootme = "BOOTME";   // what the ROM announces (e.g. "xxBOOTME")
    size_t firstBytes = 0;           // bytes of the programmer to take
    size_t secondBytes = 0;          // image bytes to take
    long reportedCount = -1;         // -1: the count taken
    int eraseAnswer = 0x06;          // 0x06, 0x15, or -1: silence
    bool programOk = true;
};

class PtyBoard {
public:
    PtyBoard();
    ~PtyBoard();
    const std::string &device() const { return device_; }
    void startKirkwood(const KirkwoodConfig &c);
    void startAis(const AisConfig &c);

    // Recorded (locked copies).
    std::vector<std::string> commands();
    std::vector<std::vector<uint8_t>> blocks();   // every block received, retries too
    std::vector<uint8_t> image();                 // the accepted image bytes
    std::vector<uint8_t> received();              // every byte (AIS)
    size_t bytesSeen();
    bool eot();
    // Wait (condition variable, no time bound) for that many commands /
    // received bytes.
    void waitCommands(size_t n);
    void waitBytes(size_t n);

private:
    void loop();
    void feed(uint8_t b);
    void send(const std::string &s);
    void feedKirkwood(uint8_t b);
    void feedAis(uint8_t b);

    int master_ = -1, slave_ = -1, stopFd_ = -1;
    std::string device_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    enum class Kind { None, Kirkwood, Ais } kind_ = Kind::None;
    KirkwoodConfig kw_;
    AisConfig ais_;
    // state
    int state_ = 0;
    std::vector<uint8_t> buf_;
    std::string line_;
    int blockNo_ = 0, naksGiven_ = 0;
    std::vector<std::string> commands_;
    std::vector<std::vector<uint8_t>> blocks_;
    std::vector<uint8_t> image_, received_;
    size_t seen_ = 0;
    bool eot_ = false;
    size_t taken_ = 0;
};

} // namespace fwtest

#endif // QX_FW_PTY_BOARD_H
