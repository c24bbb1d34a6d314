// A scripted sharing server on loopback for the client's tests: each step
// waits for an exact block from the client and answers canned bytes, with
// an optional pause inside the answer or a hang-up.  What it received is
// kept, so a test compares the client's blocks byte for byte.
#ifndef QX_SHARE_SCRIPT_H
#define QX_SHARE_SCRIPT_H

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

using Bytes = std::vector<uint8_t>;

// "43 31 00 00" -> bytes.
Bytes Hex(const std::string &text);
// Little-endian 16-bit reply.
Bytes Reply(int16_t r);
Bytes Cat(std::initializer_list<Bytes> parts);
// A packed grey DIB's bytes: header, 256-entry palette, rows of value v.
Bytes GreyDib(int32_t width, int32_t height, uint8_t v);

struct Step {
    size_t expect = 0;          // bytes the client must send first
    Bytes answer;               // then sent back
    size_t pauseAfter = 0;      // answer bytes sent before the pause, stall or hang-up
    int pauseMs = 0;            // the pause (0: none)
    bool hangUp = false;        // close after the answer (or its first part)
    bool stall = false;         // after the first part, wait for the client to go
    int dripMs = 0;             // after the first part, the rest a byte at a time with this pause
};

class ScriptServer {
public:
    explicit ScriptServer(std::vector<Step> steps);
    ~ScriptServer();
    uint16_t port() const { return port_; }
    // Waits for the script's end; the blocks received, one per step.
    std::vector<Bytes> Received();

private:
    void Run(std::vector<Step> steps);
    int listen_ = -1;
    uint16_t port_ = 0;
    std::vector<Bytes> received_;
    std::thread thread_;
};

// A leak check for images: live global blocks now.
std::string HexOf(const Bytes &b);

#endif // QX_SHARE_SCRIPT_H
