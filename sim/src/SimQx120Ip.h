// The simulated QX120 IP unit: a TCP server on 127.0.0.1, plain on port P,
// TLS on P + 1, running its own feeder once a run is started.
#pragma once

#include "SimDocument.h"
#include "SimScenario.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qxsim {

// How the unit's TLS certificate is made.
enum class Qx120IpCert { Good, SelfSigned, WrongHost };

// Raw columns of one side as the unit sends them, after the 40-byte header
// and the palette: mode 1 bitonal, 2/3 16 greys, 4/5 256 greys, 10..13
// colour (three planes blue, green, red per column); modes 2, 4, 10 and 12
// at 100 dpi.
struct Qx120IpImage {
    std::vector<uint8_t> block;  // header, palette, columns
    uint32_t columns = 0, columnPixels = 0;
};
Qx120IpImage qx120IpImage(const DocumentImage &doc, char side, int scanMode);

class Qx120IpUnit {
public:
    using Manifest = std::function<void(unsigned number, const std::string &codeline)>;
    Qx120IpUnit(Scenario scenario, Manifest manifest, Qx120IpCert cert = Qx120IpCert::Good);
    ~Qx120IpUnit();

    // Listens on port and port + 1 (port 0: a free pair); false with a reason.
    bool listen(uint16_t port, std::string &error);
    uint16_t port() const { return port_; }
    void stop();
    // The CA certificate (PEM) a host must trust, written to a file: this
    // path when set before listen, else one of its own removed at stop.
    void setCaPath(const std::string &path) { caPath_ = path; }
    const std::string &caFile() const { return caFile_; }

    // Every command block as it arrived, in order (open requests included).
    std::vector<std::vector<uint8_t>> blocks();
    // Data-mode preambles as they arrived ("DATI_NORMAL", "DATI_ENCRYPTED").
    std::vector<std::string> preambles();
    // The blocks (header, palette, columns) of the last document sent or
    // scanned: side 'F' or 'B'.
    std::vector<uint8_t> lastImage(char side);
    // Documents scanned and not yet taken by the host, documents fed.
    int waiting();
    unsigned fed();

private:
    struct Scanned {
        uint16_t status = 0;  // 0, 7 (double feed), 3 (jam, no document), 1 (end)
        std::string codeline;
        Qx120IpImage front, rear;
        DocumentSpec spec;
    };
    struct Session;

    void acceptLoop();
    void serve(std::shared_ptr<Session> s);
    bool command(Session &s, uint8_t first);
    void feederLoop();
    Scanned scanNext(int scanMode);
    bool sendDocument(Session &s, const Scanned &d, char side, bool withCodeline);
    bool sendImage(Session &s, const Qx120IpImage &image, const DocumentSpec &spec, bool last);
    void identity(uint8_t *out);
    void record(const uint8_t *bytes, size_t n);

    Scenario scenario_;
    Manifest manifest_;
    Qx120IpCert certKind_;
    std::string product_;
    std::atomic<bool> stopping_{false};
    int plainListen_ = -1, tlsListen_ = -1;
    uint16_t port_ = 0;
    std::string caFile_, caPath_;
    void *tlsContext_ = nullptr;  // SSL_CTX *
    std::thread acceptThread_;
    std::mutex tlsAcceptMutex_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Session>> sessions_;
    std::vector<std::thread> sessionThreads_;
    std::vector<std::vector<uint8_t>> blocks_;
    std::vector<std::string> preambles_;
    std::deque<DocumentSpec> feeder_;
    unsigned fed_ = 0;
    // The run: the unit's feeder thread and the documents it scanned.
    std::thread feederThread_;
    bool running_ = false;
    bool runEnded_ = false;
    int runMode_ = 5;
    char runSide_ = 'X';  // the run's, whichever connection asks for its documents
    int runLeft_ = 0;  // documents still to feed; -1 without limit
    std::deque<Scanned> ready_;
    Scanned last_;  // the last document scanned (one-document and image reads)
    int lastMode_ = 5;
};

}  // namespace qxsim
