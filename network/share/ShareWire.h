// The blocks the sharing client sends and the limits of what it reads.
// Every command is a fixed-length block named by its first bytes;
// integers are little-endian; bytes no field covers are zero.
#ifndef QX_SHARE_WIRE_H
#define QX_SHARE_WIRE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxshare {

using Block = std::vector<uint8_t>;

// What the server answers, and how long the client waits for it.
constexpr int kHeadBytes = 1200;        // first part of every image
constexpr int kDibSpare = 2000;         // room allocated past a DIB
constexpr int kOpenIdentityBytes = 60;  // after the open request's reply
constexpr int kIdentityBytes = 84;      // answer to 'I'
constexpr int kHistoryBytes = 512;      // answer to "h1"
constexpr int kStatusBytes = 7;         // answer to 'S', reply included
constexpr int kPrintBlockBytes = 160;   // 'L'
constexpr int kPrintTextMax = kPrintBlockBytes - 4;
// The host's codeline buffers hold 256 bytes with their NUL.
constexpr int kCodelineMax = 255;
// Larger than any page the unit scans (A4 colour at 300 dpi is 26 MB): a
// head asking for more is not an image.
constexpr uint32_t kDibMaxBytes = 64u << 20;

constexpr int kReplyWaitMs = 10000;
constexpr int kDocHandleWaitMs = 30000;
// Every read after the first byte of an answer.
constexpr int kFollowUpWaitMs = 2222;
constexpr uint16_t kSharingPort = 4000;

Block OpenRequest(uint16_t value);
Block AutoDocRaw(int16_t stamp, int16_t validate, int16_t codeLine, int16_t scanMode, int16_t feeder,
                 int16_t sorter, int16_t numDocument, int16_t clearBlack, char side, int16_t waitTimeout,
                 int16_t beep, int32_t quality, int16_t posX, int16_t posY, int16_t sizeW, int16_t sizeH);
Block DocHandle(int16_t stamp, int16_t validate, int16_t codeLine, char side, int16_t scanMode, int16_t feeder,
                int16_t sorter, int16_t waitTimeout, int16_t beep, int16_t scanDocType);
Block NextDocument();
Block ReadImageRaw(int16_t clearBlack, char side);
Block Codeline();
Block Status();
Block Identify();
Block Disconnect();
Block ReadHistory();
Block ClearHistory();
// n bytes of text (0 .. kPrintTextMax; the caller checks).
Block LoadString(char format, int16_t n, const char *text);
Block DoubleLeafing(int32_t type, int16_t value, int32_t minLength, int32_t maxLength);
Block Reset(char type);
Block Reserve(int32_t timeoutMs);
Block Release();

// Scan modes whose documents carry a second front image.
bool HasSecondFront(int16_t scanMode);

// The whole length of a packed DIB from its head (header, palette of
// 2^bits entries up to 8 bits, rows), or 0 when the head is no image of
// the kit: a header other than 40 bytes, a size or depth the kit never
// makes, or rows that the claimed size cannot hold.
uint32_t DibTotalFromHead(const uint8_t *head, size_t length);

} // namespace qxshare

#endif // QX_SHARE_WIRE_H
