#include "SimCis.h"

#include <cstring>

namespace qxsim {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The data bytes of an Intel HEX data record (text), empty when it is not one.
std::vector<uint8_t> hexData(const std::string &line) {
    std::vector<uint8_t> out;
    if (line.size() < 11 || line[0] != ':') return out;
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i + 1 < line.size(); i += 2) {
        const int hi = hexDigit(line[i]), lo = hexDigit(line[i + 1]);
        if (hi < 0 || lo < 0) return out;
        bytes.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    if (bytes.size() < 5 || bytes[3] != 0 || bytes.size() != 5u + bytes[0]) return out;
    out.assign(bytes.begin() + 4, bytes.end() - 1);
    return out;
}

}  // namespace

void SimService170::testCommand(const uint8_t *payload, size_t n) {
    // The payload after 20 40: the command byte and its words.
    testData_.assign(payload + 2, payload + n);
}

std::vector<uint8_t> SimService170::testData(uint32_t subCode) const {
    if (subCode == 0) {
        const uint32_t n = static_cast<uint32_t>(testData_.size());
        return {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
                static_cast<uint8_t>(n >> 24)};
    }
    return testData_;
}

bool SimService170::firmwareLine(const std::vector<uint8_t> &record, std::string *release) {
    // Framed records (STX text ETX checksum) carry the section headers.
    std::string text(record.begin(), record.end());
    if (!text.empty() && text[0] == 0x02) text = text.substr(1, text.find('\x03') == std::string::npos ? 0 : text.find('\x03') - 1);
    text = text.substr(0, std::strlen(text.c_str()));
    if (text.rfind("WD", 0) == 0) {
        pending_.clear();
        return false;
    }
    if (text == ":00000001FF") {
        const bool known = !pending_.empty();
        *release = pending_;
        pending_.clear();
        return known;
    }
    const std::vector<uint8_t> data = hexData(text);
    if (pending_.empty() && data.size() >= 16 && std::memcmp(data.data(), "QX170FW ", 8) == 0) {
        std::string name(reinterpret_cast<const char *>(data.data() + 8), 8);
        name.erase(name.find_last_not_of(' ') + 1);
        pending_ = name;
    }
    return false;
}

}  // namespace qxsim
