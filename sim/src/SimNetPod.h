// A NetPod on loopback carrying one simulated single-pass unit: plain TCP
// on port P for every command and reply, TLS on P + 1 for the codelines
// and image heads of an encrypted link.  A real server, so the client's
// sockets, time-outs and TLS are the ones a real NetPod meets.
#pragma once

#include "SimDocument.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qxsim {

// A certificate and its key in PEM, and the CA that signed it.
struct TlsIdentity {
    std::string caCertPem;
    std::string certPem;
    std::string keyPem;
};
// A unit certificate for the names (IP addresses or host names) signed by
// a CA made for it; selfSigned: the certificate signs itself (no CA).
TlsIdentity MakeTlsIdentity(const std::vector<std::string> &names, bool selfSigned);

enum class NetPodFault {
    None,
    Jam,             // the next document jams: its 'G' or 'H' answers 3
    DoubleFeed,      // the next document answers 7 (a document all the same)
    Empty,           // the feeder is empty from now on
    HeadGap,         // a pause of gapMs inside the next front head, on until the host gives up
    HeadPause,       // a pause of gapMs inside the next front head, then the rest
    DropMidImage,    // the connection drops halfway through the next image
    HugeImage,       // the next head announces a biSizeImage of 0x7FFFFFF0
    LongCodeline,    // the next codeline announces 65535 bytes
    LongBadge,       // the next badge announces 257 bytes
    ResetRefused,    // every reset answers 9
    CounterMinus1,   // "read8" answers 0xFFFF
};

// A module the unit stored: its bytes, the path it names and the three
// attribute bytes that came with it.
struct NetPodModule {
    std::vector<uint8_t> data;
    std::string path;
    std::string attributes;
};

struct NetPodConfig {
    std::string model = "QX31";  // QX31, QX120, QX170, QX640
    uint16_t port = 0;           // 0: a free pair
    TlsIdentity tls;             // empty: no TLS port
    bool tlsPortClosed = false;
    int documents = 10;
    uint32_t seed = 1;
    std::string manifest;        // file: one line per document fed
    int gapMs = 4444;
    // When given, the feeder's documents in order (documents is ignored),
    // each with its own faults: jam, double-feed, stall (a pause of gapMs
    // in its first head), unplug (the link dropped in its first image),
    // garbage (its first head announces a huge image).
    std::vector<DocumentSpec> feeder;
};

class NetPodServer {
public:
    explicit NetPodServer(NetPodConfig config);
    ~NetPodServer();
    NetPodServer(const NetPodServer &) = delete;
    NetPodServer &operator=(const NetPodServer &) = delete;

    // Listens; false with the reason when a port cannot be had.
    bool start(std::string *error);
    void stop();
    uint16_t port() const;

    void setFault(NetPodFault fault);
    // The badge the next 'b' answers; without one the read waits for a
    // reset.
    void setBadge(const std::string &data);
    // Documents added to the feeder.
    void addDocuments(int n);

    // What the unit kept, for tests.
    std::vector<std::vector<uint8_t>> commands();
    std::vector<std::string> codelinesFed();
    std::vector<NetPodModule> modules();
    int connections();
    bool lastOpenEncrypted();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

} // namespace qxsim
