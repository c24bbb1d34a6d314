// A simulated NetPod per test, a settings file that trusts its CA, and
// time-outs short enough for a test.
#pragma once

#include "NetPodCalls.h"
#include "NetPodClient.h"
#include "SimNetPod.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// The simulated cheques as the NetPod's unit scans them at 200 dpi: 6
// inches along the transport; across, the whole 300-dpi line of 1296
// pixels (4.32 inches) with the transport, or the 2.75-inch cheque alone
// once the unit cuts the black away (ClearBlack 1 or 2).
constexpr int kDocWidth200 = 6 * 200;
constexpr int kLineHeight200 = 1296 * 200 / 300;
constexpr int kChequeHeight200 = 275 * 200 / 100;

std::string Hex(const std::vector<uint8_t> &bytes);
std::vector<uint8_t> Bytes(std::initializer_list<int> values);

// What libtiff reads of a bitonal TIFF file: its size and black pixels
// (false when it cannot read it).
struct TiffSeen {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0;
    long black = 0;
};
bool ReadTiff(const std::string &path, TiffSeen *seen);
// The same for TIFF bytes in memory (written to the path first).
bool ReadTiff(const void *data, size_t size, const std::string &path, TiffSeen *seen);

class NetPodFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Settings of [NetPod] for the next open (the CA file is added).
    void WriteSettings(const std::string &extra);
    std::unique_ptr<qxsim::NetPodServer> Start(const std::string &model, qxsim::TlsIdentity tls,
                                               int documents = 10, bool tlsPortClosed = false);
    int32_t Open(int16_t model, uint16_t port, int16_t *slot);
    // The commands the unit got after the open and its reset.
    std::vector<std::vector<uint8_t>> After(qxsim::NetPodServer &s, size_t skip);

    std::string folder_;
    std::string caFile_;
    static qxsim::TlsIdentity &Identity();  // CA-signed, for 127.0.0.1
    std::unique_ptr<qxsim::NetPodServer> server_;
    int16_t slot_ = -1;
};
