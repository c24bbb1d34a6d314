// Command blocks of the single-pass network protocol and the parsers of
// what a unit sends back.  Every command is a fixed-length block named by
// its first bytes; integers are little-endian, texts NUL-padded in fixed
// fields, uncovered bytes zero.  Nothing here touches a socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace netpod {

// A command under construction: fixed length, zero-filled.
class Block {
public:
    explicit Block(size_t length) : bytes_(length, 0) {}
    Block &text(size_t at, const char *s, size_t field);  // bounded, NUL-padded
    Block &raw(size_t at, const void *data, size_t n);
    Block &u8(size_t at, uint32_t v);
    Block &u16(size_t at, uint32_t v);
    Block &u32(size_t at, uint32_t v);
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
};

// NetPod model codes (30, 129, 169, 601) and the unit code the open asks
// for; 0 for any other code.
uint16_t UnitCodeFor(int32_t netPodModel);

// The low 16 bits of a float's bit pattern, as the 'A' window travels.
uint16_t FloatLow16(float v);

std::vector<uint8_t> Preamble(bool encrypted);
std::vector<uint8_t> OpenRequest(bool encrypted, uint16_t unitCode);

struct AutoStartFields {
    uint16_t FrontStamp = 0, Validate = 0, CodeLine = 0, ScanMode = 0, Sorter = 0, NumDocument = 0,
             ClearBlack = 0;
    uint8_t Side = 0;
    uint16_t WaitTimeout = 0, Beep = 0, QualityIndex = 100;
    float window[4] = {0, 0, 0, 0};
    uint16_t OriginMeasureDoc = 0;
};
std::vector<uint8_t> AutoStart(const AutoStartFields &f);

struct DocHandleFields {
    uint16_t FrontStamp = 0, Validate = 0, CodeLine = 0;
    uint8_t Side = 0;
    uint16_t ScanMode = 0, Feeder = 0, Sorter = 0, WaitTimeout = 0, Beep = 0, ScanDocType = 0;
};
std::vector<uint8_t> DocHandle(const DocHandleFields &f);

std::vector<uint8_t> NextDocument();
struct NextAllFields {
    uint16_t flags = 0;
    uint8_t dibSide = 'N';
    uint16_t dpiBmp = 0;
    uint8_t jpegSide = 'N';
    uint16_t dpiJpeg = 0;
    uint8_t tiffSide = 'N';
    uint16_t dpiTiff = 0, ScanMode = 0, QualityIndex = 0, Threshold = 0, TypeImageUV = 0;
};
std::vector<uint8_t> NextDocumentAll(const NextAllFields &f);

std::vector<uint8_t> ReadImageDib(uint16_t clearBlack, uint16_t side, uint16_t scanMode);
std::vector<uint8_t> ReadImageJpeg(uint16_t clearBlack, uint16_t side, uint16_t qualityIndex);
std::vector<uint8_t> ReadImageTiff(uint16_t clearBlack, uint16_t side, uint16_t method, uint16_t threshold);

std::vector<uint8_t> Codeline();
std::vector<uint8_t> Badge(uint8_t format);
std::vector<uint8_t> Status();
// Print string; n bytes of text (at most 150).
std::vector<uint8_t> PrintString(uint8_t format, const char *text, uint16_t n, bool counter, uint32_t start,
                                 uint16_t step, bool limitFlag, uint32_t limit, uint32_t lastValue);
std::vector<uint8_t> Disconnect();
std::vector<uint8_t> Reset(char type, const char *clientAddress);  // null: no address
std::vector<uint8_t> AutoStop();
std::vector<uint8_t> Identify();
std::vector<uint8_t> ApiVersion();
std::vector<uint8_t> History(int type);  // 1 read, 2 erase
std::vector<uint8_t> ReadService(int digit, uint8_t selector = 0, uint32_t length = 0);
std::vector<uint8_t> Reserve(const char *clientAddress, uint32_t timeoutMs);
std::vector<uint8_t> Release(const char *clientAddress);
// "setP" and its selector with the value fields laid out per selector.
std::vector<uint8_t> Param1(uint32_t v);                            // '1'
std::vector<uint8_t> ParamU8(char selector, uint8_t v);             // '2','3','9','A','B'
std::vector<uint8_t> ParamU16(char selector, uint16_t v);           // '4','8','H','I'
std::vector<uint8_t> Param5(uint16_t a, uint16_t b);                // '5'
std::vector<uint8_t> Param6(uint8_t flag, const char *serial);      // '6'
std::vector<uint8_t> ParamC(uint8_t selector, uint16_t v);          // 'C'
std::vector<uint8_t> ParamD(uint32_t type, uint16_t level, uint32_t len);
std::vector<uint8_t> ParamF(uint32_t type, uint16_t value, uint32_t min, uint32_t max);
std::vector<uint8_t> ParamG(uint16_t method, uint16_t threshold, float margin);
std::vector<uint8_t> ParamJ(uint16_t pwm, uint8_t contrast);
// Download line: kinds 'D', 'd' carry a 16-bit length; 'w' three bytes.
std::vector<uint8_t> DownloadLine(char kind, const void *data, size_t n, const uint8_t *three = nullptr);

// ---- what the unit sends --------------------------------------------------
int16_t ReplyValue(const uint8_t b[2]);
uint16_t Le16(const uint8_t *p);
uint32_t Le32(const uint8_t *p);

constexpr size_t kImageHead = 1200;
constexpr size_t kOpenIdentity = 22;
constexpr size_t kIdentity = 108;
constexpr size_t kHistory = 512;
// Largest image a unit may announce: far above any scanner's 300-dpi colour
// image of a long document, far below what a garbled head could ask for.
constexpr uint32_t kMaxImageBytes = 64u * 1024 * 1024;

// The DIB length a head announces (biSizeImage + header + palette), or 0
// when the head is not a sound one: biSize other than 40, a depth other
// than 1, 4, 8, 24, a size that does not hold stride x height, or beyond
// the cap.
uint32_t DibLengthFromHead(const uint8_t *head, size_t n);

struct IdentityTexts {
    uint8_t config[5];
    char t1[17], t2[13], t3[13], t4[17];
    uint16_t value;
    char t5[13], t6[13], t7[17];
};
// The 108-byte "IU" block; texts always terminated.
IdentityTexts ParseIdentity(const uint8_t *block);

} // namespace netpod
