// The QX120 IP unit's wire layer: one TCP connection per unit (and a second
// one for TLS), fixed-size command blocks, a 2-byte status for each.
// Every integer on the wire is little-endian.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QxWinTypes.h"

// A connection as the shared network table holds it.  The data mode is the
// connection's own: an encrypted unit keeps reading its protected fields
// through TLS whatever later connections choose.
struct NetConnection_Qx120ip {
    int plainSocket = -1;
    int tlsSocket = -1;
    void *sslContext = nullptr;  // SSL_CTX *
    void *ssl = nullptr;         // SSL *
    const void *method = nullptr;
    int32_t encrypted = 0;
    // Where the connection was made: a link broken mid-message is made again there.
    char address[20] = {};
    uint16_t port = 0;
    // 1 once a reply or its data stopped part-way: the stream is out of step
    // and is never read on; the next command connects again first.
    std::atomic<int32_t> broken{0};
};

// ---- limits and time-outs ------------------------------------------------------------------------------------------
constexpr int kQx120ipReplyMs = 10000;
// A reply's parts must follow each other within this pause.
constexpr int kQx120ipGapMs = 444;
// However its parts follow each other, a message must be whole within a
// bound from its length after its first part: a peer dripping bytes cannot
// hold a call.
constexpr int32_t kQx120ipMessageFloorMs = 2000;
constexpr int32_t kQx120ipMinBytesPerMs = 256;
int32_t Qx120ipMessageBoundMs(int32_t length);
// Bytes on the wire of a field of `length` bytes read through TLS: each
// record of at most 16 KiB brings its header, nonce, tag or MAC and padding.
constexpr int32_t Qx120ipTlsWireLength(int32_t length) { return length + (length / 16384 + 1) * 128; }
// Image heads are sent in a fixed block whatever the palette needs.
constexpr uint32_t kQx120ipHeadBytes = 1200;
// Spare room after every image block.
constexpr uint32_t kQx120ipImageSlack = 2000;
// Largest raw image a unit may announce: a colour side of a long document
// at 200 dpi stays well below it.
constexpr uint32_t kQx120ipImageCap = 48u << 20;
// Largest column (pixels) and number of columns a head may announce.
constexpr int32_t kQx120ipMaxColumnPixels = 2048;
constexpr int32_t kQx120ipMaxColumns = 16384;
// Work area of the badge read: longer announcements are refused.
constexpr uint16_t kQx120ipBadgeArea = 256;
constexpr size_t kQx120ipIdentityBytes = 80;

// ---- transport --------------------------------------------------------------------------------------------------
int16_t NewNetConnection_Qx120ip(NetConnection_Qx120ip **record, uint16_t *handle);
// Marks a connection out of step and shuts its sockets (the descriptors stay
// until it is made again or freed: a watchdog may still be sending on them).
void Qx120ipBreak(NetConnection_Qx120ip &c);
int16_t FreeNetConnection_Qx120ip(uint16_t handle);
NetConnection_Qx120ip *NetConnectionFromHandle_Qx120ip(uint16_t handle);
// Sends all bytes (a socket may take a block in pieces): the length, or -1.
int32_t SendData_Qx120ip(int socket, const void *bytes, int32_t length);
// Waits up to firstTimeoutMs (0: no limit) for the first part, then 444 ms
// for each further one, all within Qx120ipMessageBoundMs of the first; the
// bytes received, or -1 when none came or the peer closed or failed.
int32_t RecvData_Qx120ip(int socket, void *buffer, int32_t length, int32_t firstTimeoutMs);

// ---- command blocks (exact wire bytes) --------------------------------------------------------------------------
struct Qx120ipRunBlock {
    bool jpeg = false;
    uint16_t frontStamp = 0, validate = 0, codeLine = 0, scanMode = 0, numDocument = 0, clearBlack = 0;
    uint8_t side = 'X';
    uint16_t waitTimeout = 'G', beep = 0, quality = 0;
};
struct Qx120ipDocBlock {
    uint16_t frontStamp = 0, validate = 0, codeLine = 0;
    uint8_t side = 'X';
    uint16_t scanMode = 0, feeder = 0, sorter = 0, waitTimeout = 'G', beep = 0;
};
std::vector<uint8_t> Qx120ipRunCommand(const Qx120ipRunBlock &a);
std::vector<uint8_t> Qx120ipDocCommand(const Qx120ipDocBlock &d);
std::vector<uint8_t> Qx120ipImageCommand(const char form[3], uint8_t third, uint16_t clearBlack, char side,
                                         uint32_t x, uint32_t y, uint32_t width, uint32_t height);
std::vector<uint8_t> Qx120ipPrintCommand(uint8_t format, int16_t length, const char *text);
// "setPn" followed by its value bytes.
std::vector<uint8_t> Qx120ipParamCommand(char which, const std::vector<uint8_t> &value);

// ---- image heads ------------------------------------------------------------------------------------------------
// Bytes of one raw column of a head (0 for a head the layer refuses).
uint32_t Qx120ipColumnBytes(int32_t columnPixels, uint16_t bitCount);
// Checks a 1200-byte head: size 40, depth 1, 4, 8 or 24, a column and a
// column count in range, biSizeImage the columns' bytes under the cap.
// The block length (40 + palette + biSizeImage), or 0 for a refused head.
// A piece comes as a plain DIB: rows of biWidth pixels padded to 4 bytes.
uint32_t Qx120ipImageLength(const uint8_t *head, size_t headBytes, bool dibRows = false);

// ---- commands ----------------------------------------------------------------------------------------------------
int16_t ETH_Open_Qx120ip(const char *address, uint16_t port, uint16_t *handle);
int16_t ETH_Inquiry_Qx120ip(uint16_t handle, uint8_t *identity);
int16_t ETH_Close_Qx120ip(uint16_t handle);
int16_t ETH_AutoDocHandle_Qx120ip(uint16_t handle, const Qx120ipRunBlock &a);
int16_t ETH_DocHandle_Qx120ip(uint16_t handle, const Qx120ipDocBlock &d);
// codeline: the caller's buffer of codelineSize bytes (the text always ends in it).
int16_t ETH_GetDocData_Qx120ip(uint16_t handle, char *codeline, size_t codelineSize, char side, HANDLE *front,
                               HANDLE *rear);
int16_t ETH_ReadImage_Qx120ip(uint16_t handle, uint16_t clearBlack, char side, HANDLE *front, HANDLE *rear);
int16_t ETH_ReadPieceImage_Qx120ip(uint16_t handle, uint16_t clearBlack, char side, uint32_t x, uint32_t y,
                                   uint32_t width, uint32_t height, HANDLE *image);
int16_t ETH_ReloadImage_Qx120ip(uint16_t handle, uint16_t clearBlack, char side, uint8_t kind, HANDLE *front,
                                HANDLE *rear);
int16_t ETH_LoadString_Qx120ip(uint16_t handle, uint8_t format, int16_t length, const char *text);
int16_t ETH_ReadCodeline_Qx120ip(uint16_t handle, char *codeline, size_t codelineSize, int16_t *length);
// replyMs: how long the unit may wait for a swipe (10000 by default).
int16_t ETH_ReadBadge_Qx120ip(uint16_t handle, uint8_t format, char *tracks, size_t tracksSize, int16_t *length,
                              int32_t replyMs = kQx120ipReplyMs);
int16_t ReadBadgeTracks_Qx120ip(uint16_t handle, uint8_t format, int16_t *length, char *buffer,
                                int32_t replyMs = kQx120ipReplyMs);
// Sends 'R' without reading its status: while a badge read waits, only the
// badge reader reads the socket, and it takes the reset's status after its own.
int16_t SendReset_Qx120ip(uint16_t handle, char type);
// Reads the 2-byte status of a command sent earlier.
int16_t RecvStatus_Qx120ip(uint16_t handle, int32_t replyMs);
int16_t ETH_Reset_Qx120ip(uint16_t handle, char type);
int16_t ETH_PeripheralStatus_Qx120ip(uint16_t handle, uint8_t *sense, uint8_t *status);
int16_t ETH_ReadHistory_Qx120ip(uint16_t handle, uint8_t *buffer, uint16_t length);
int16_t ETH_ClearHistory_Qx120ip(uint16_t handle);
// A parameter command ("setPn") and its NetReply.
int16_t ETH_SetParam_Qx120ip(uint16_t handle, char which, const std::vector<uint8_t> &value, int32_t replyMs);
// One firmware line: "dwl", its kind ('I' first, 'i' next, 'W' end) and
// its text (none for 'W'); a text over 251 bytes is refused (-2, nothing sent).
inline constexpr size_t kQx120ipFirmwareLine = 251;
int16_t ETH_DownloadFirmware_Qx120ip(uint16_t handle, char kind, const char *text);

// The "read" commands.  The unit's counts never pass the caller's room: a
// longer answer is read to its end (the stream stays in step) and is -2.
int16_t ETH_ReadE13BSignal_Qx120ip(uint16_t handle, uint8_t *buffer, size_t room, int32_t *length);
int16_t ETH_ReadTrimmerMICR_Qx120ip(uint16_t handle, uint8_t *buffer512, uint16_t value);
int16_t ETH_ReadImageCalibration_Qx120ip(uint16_t handle, uint16_t *value);
int16_t ETH_DumpPeripheralMemory_Qx120ip(uint16_t handle, uint8_t *buffer, uint32_t address, uint32_t length);
int16_t ETH_ReadTimeSampleMICR_Qx120ip(uint16_t handle, uint8_t value, uint8_t *buffer, uint16_t length);
int16_t ETH_ReadCMC7Signal_Qx120ip(uint16_t handle, uint8_t *buffer, uint32_t length);

// The unit's status words are 0 to 131, the values its reply table names
// one by one or in ranges; any other word (above 131, or negative as a
// signed value) is no status of the unit: the message ends as a broken
// link (-2) and the connection is made again before the next command.
inline constexpr uint16_t kQx120ipHighestStatus = 131;
bool Qx120ipStatusKnown(uint16_t status);

int32_t HandCsuApiErr_Qx120ip(int16_t unitStatus, int32_t ignored, int32_t flags, int32_t *driverReply);

// ---- TLS policy and binding ---------------------------------------------------------------------------------------
// The names the OpenSSL libraries are loaded under; tests point them at
// files that do not exist to run without TLS.
void Qx120ipSetOpenSslNames(const char *crypto, const char *ssl);
// Forgets the binding, so the next connect binds again.
void Qx120ipUnbindOpenSsl();
