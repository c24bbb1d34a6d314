#include "SimQx120.h"

#include <algorithm>
#include <cstring>

namespace qxsim {
namespace {

constexpr size_t kInquiryBytes = 64;
constexpr uint8_t kReplyRefused = 5;
constexpr uint8_t kReplyParameter = 11;
// Longest read the unit serves: its largest document memory.
constexpr uint32_t kMaxRead = 0x800000;

uint32_t le32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

void putText(std::vector<uint8_t> &a, size_t at, const std::string &text, size_t width) {
    for (size_t i = 0; i < width; ++i) a[at + i] = i < text.size() ? static_cast<uint8_t>(text[i]) : ' ';
}

}  // namespace

Qx120Unit::Qx120Unit(int index, Scenario scenario)
    : Unit({"QX120", 0x3231, {kQx120Status, kQx120Command, kQx120Data}, scenario.kernelDriver, scenario.winUsb,
            scenario.commonClass},
           index),
      scenario_(std::move(scenario)) {
    product_ = scenario_.product.empty() ? "QX120USBA1" : scenario_.product;
    // Only the plain USB unit answers with the short status block.
    statusBytes_ = product_.compare(0, 8, "QX120USB") == 0 ? 12 : 16;
    config_[0] = 0x05;  // MICR reader, endorser; no reset needed before each document
    config_[1] = 0x01;
}

void Qx120Unit::onReplug() {
    sense_ = 0;
}

void Qx120Unit::status(uint8_t reply) {
    std::vector<uint8_t> a(statusBytes_, 0);
    a[1] = reply;
    send(kQx120Status, std::move(a));
}

void Qx120Unit::inquiry() {
    std::vector<uint8_t> a(kInquiryBytes, 0);
    std::memcpy(a.data(), config_, 4);
    putText(a, 4, product_, 10);
    putText(a, 14, "2026/11/02", 10);
    putText(a, 24, "E13B-CMC7", 10);
    putText(a, 34, "CIS200", 10);
    putText(a, 44, "QX1200012345", 12);
    putText(a, 56, "01", 2);
    send(kQx120Status, std::move(a));
}

void Qx120Unit::testUnit() {
    std::vector<uint8_t> a(statusBytes_, 0);
    a[1] = sense_;
    std::memcpy(&a[2], statusBytes4_, 4);
    send(kQx120Status, std::move(a));
}

void Qx120Unit::setWindow(const uint8_t *p, size_t n) {
    if (n == 0) return status(kReplyParameter);
    switch (p[0]) {
    case 0x01:  // reset: type 0 or 1 in the second byte
        if (n != 5 || p[1] > 1) return status(kReplyParameter);
        ++resets_;
        sense_ = 0;
        return status(0);
    default:
        return status(kReplyRefused);
    }
}

void Qx120Unit::readData(const uint8_t *b, size_t n) {
    if (n != 16) return status(kReplyParameter);
    const uint32_t length = le32(b + 12);
    status(kReplyRefused);
    // Refused reads still send what was asked, so the host's read ends.
    if (length > 0 && length <= kMaxRead)
        send(b[1] == 0x00 ? kQx120Data : kQx120Status, std::vector<uint8_t>(length, 0));
}

void Qx120Unit::handle(const std::vector<uint8_t> &block) {
    if (block.empty()) return;
    const uint8_t *b = block.data();
    const size_t n = block.size();
    if (n == 2 && b[0] == 0x12 && b[1] == 0x12) return inquiry();
    if (n == 2 && b[0] == 0x03 && b[1] == 0x03) return testUnit();
    if (b[0] == 0x24) return setWindow(b + 1, n - 1);
    if (b[0] == 0x28) return readData(b, n);
    status(kReplyRefused);
}

}  // namespace qxsim
