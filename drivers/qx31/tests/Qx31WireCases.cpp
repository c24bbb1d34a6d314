/*
 * Pairs calls to the driver's send functions with the bytes expected on the command pipe, written
 * as hex text. Each entry holds a lambda that takes the unit handle and drops the driver's reply,
 * so a case is judged by its bytes alone. Calls that need storage use locals or the two file-level
 * arrays. The table is built once during static initialisation and handed out by const reference,
 * and a helper turns a case's name into one that suits a test framework.
 */
#include "Qx31WireCases.h"

#include <cctype>

#include "Qx31Link.h"
#include "Qx31Routines.h"

namespace {

// Filled by the AD values case just before it is sent; 59 bytes is the record length that the
// expected text spells out.
uint8_t g_adRecord[59];
// Shared target of the read cases, which overwrite one another's data. The largest request in the
// table is 0x0C00, that is 3072 bytes, so a new case must stay within 4096.
uint8_t g_buffer[4096];

// Supplies the in/out length and the buffer that a badge read needs, so a case varies just the
// format. The length says 10 while the buffer holds 16.
void ReadBadge(uint16_t h, uint8_t format)
{
    int16_t len = 10;
    char buf[16];
    ReadBadgeTracks_Qx31(h, format, &len, buf, nullptr);
}

// Expected bytes are upper-case hex pairs with single spaces. Multi-byte numbers go low byte
// first: the beep's 0x0201 is written 01 02.
const std::vector<WireCase> kWireCases = {
    {"inquiry", [](uint16_t h) { USB_Identify_Qx31(h, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
     "12 12"},
    {"test unit", [](uint16_t h) { USBQX_TestUnit_Qx31(h, 0, nullptr, nullptr, nullptr, nullptr, nullptr); }, "03 03"},
    {"reset 0", [](uint16_t h) { USBQX_Reset_Qx31(h, '0'); }, "24 01 00 00 00 00"},
    {"reset 1", [](uint16_t h) { USBQX_Reset_Qx31(h, '1'); }, "24 01 01 00 00 00"},
    {"reset 9", [](uint16_t h) { USBQX_Reset_Qx31(h, '9'); }, "24 01 09 00 00 00"},
    {"reset Q", [](uint16_t h) { USBQX_Reset_Qx31(h, 'Q'); }, "24 01 01 01 00 00"},
    {"set configuration",
     [](uint16_t h) {
         // Four different values, so that a swapped or repeated byte shows in the text.
         const uint8_t cfg[4] = {0x11, 0x22, 0x33, 0x44};
         USBQX_SetCfg_Qx31(h, cfg);
     },
     "24 10 08 11 22 33 44"},
    {"print string", [](uint16_t h) { USBQX_InvalStr_Qx31(h, '0', "AB 1", 4); }, "24 02 30 41 42 20 31 00"},
    {"beep", [](uint16_t h) { SendBeep_Qx31(h, 3, 0x0201, 0x0403); }, "24 03 01 03 01 02 03 04"},
    {"led", [](uint16_t h) { SendLED_Qx31(h, 2, 0x0005, 0x0100); }, "24 03 02 02 05 00 00 01"},
    {"ink detector calibration",
     [](uint16_t h) {
         // The calibration call takes no handle, so the current one has to be set first.
         Qx31SetCurrentHandle(h);
         InkDetectorCalibrationCmd_Qx31(0x7F);
     },
     "24 20 11 7F 00 00"},
    // Stamp, Validate 1, Side X, colour, no beep, sorter 0, document type 1.
    {"document handling", [](uint16_t h) { DocHandle_Qx31(h, 1, 1, 0, 'X', 10, 0, 0, 0, 1); }, "24 00 47 17 00 00"},
    // Side F, ultraviolet, beep, sorter 5, document type 3.
    {"document handling UV", [](uint16_t h) { DocHandle_Qx31(h, 0, 0, 0, 'F', 41, 1, 0, 5, 3); }, "24 00 B0 01 00 00"},
    {"document handling rear only", [](uint16_t h) { DocHandle_Qx31(h, 0, 2, 0, 'B', 2, 1, 0, 1, 2); },
     "24 00 08 02 00 00"},
    {"badge tracks 0x60", [](uint16_t h) { ReadBadge(h, 0x60); }, "24 00 00 60 00 00"},
    {"badge tracks unknown format", [](uint16_t h) { ReadBadge(h, 0x30); }, "24 00 00 00 00 00"},
    {"write AD values",
     [](uint16_t h) {
         // Each byte holds its own index, 00 to 3A, so a lost or shifted byte is visible at its
         // place.
         for (int i = 0; i < 59; ++i)
             g_adRecord[i] = static_cast<uint8_t>(i);
         // 0xA5 is expected ahead of the record, and one zero byte after it.
         WriteADValues_Qx31(h, 0xA5, g_adRecord);
     },
     "24 80 03 0B A5 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F "
     "20 21 22 23 24 25 26 27 28 29 2A 2B 2C 2D 2E 2F 30 31 32 33 34 35 36 37 38 39 3A 00"},
    {"write serial number", [](uint16_t h) { USB_WriteSerialNr_Qx31(h, "AB12", 1); },
     "04 01 41 42 31 32 00 00 00 00 00 00 00 00"},
    {"write serial number 12 characters", [](uint16_t h) { USB_WriteSerialNr_Qx31(h, "QX3100012345", 0); },
     "04 00 51 58 33 31 30 30 30 31 32 33 34 35 00"},
    {"count a MICR read error", [](uint16_t h) { USB_Add_MICR_History_Error_Qx31(h, 1, 1); }, "30 01 00 01 00"},
    {"read photo sensors",
     [](uint16_t h) {
         // Six sensor bytes and one 16-bit value make the 8 bytes that the expected request asks
         // for.
         uint8_t s[6];
         uint16_t v;
         USB_ReadPhoto_Qx31(h, s, &v);
     },
     "28 FA 00 00 00 00 00 00 00 00 00 00 08 00 00 00"},
    {"read PWM / AD length", [](uint16_t h) { USB_ReadPWM_Qx31(h, g_buffer, 3, 1, 60); },
     "28 10 03 00 01 00 00 00 00 00 00 00 3C 00 00 00"},
    {"read badge data", [](uint16_t h) { USBQX_BadgeRead_Qx31(h, g_buffer, 256); },
     "28 01 00 00 00 00 00 00 00 00 00 00 00 01 00 00"},
    {"read MICR time sample", [](uint16_t h) { USB_ReadTimeSampleMICR_Qx31(h, g_buffer, 7, 2); },
     "28 F3 07 00 00 00 00 00 00 00 00 00 02 00 00 00"},
    {"read E13B trimmer", [](uint16_t h) { USB_ReadE13BTrimmer_Qx31(h, g_buffer, 9, 3); },
     "28 F4 09 00 00 00 00 00 00 00 00 00 03 00 00 00"},
    {"read history", [](uint16_t h) { USBQX_ReadHistory_Qx31(h, g_buffer, 36); },
     "28 F5 00 00 00 00 00 00 00 00 00 00 24 00 00 00"},
    {"read image value", [](uint16_t h) { USB_ReadImageValue_Qx31(h, g_buffer); },
     "28 F7 00 00 00 00 00 00 00 00 00 00 02 00 00 00"},
    {"read ultrasonic bytes", [](uint16_t h) { USB_ReadUSBytes_Qx31(h, g_buffer, 0x1234, 10); },
     "28 F8 34 12 00 00 00 00 00 00 00 00 0A 00 00 00"},
    {"read scanner data", [](uint16_t h) { USB_ReadScannersData_Qx31(h, g_buffer, 0x0C00); },
     "28 F9 00 00 00 00 00 00 00 00 00 00 00 0C 00 00"},
    {"read certificate", [](uint16_t h) { USB_ReadCertificate_Qx31(h, g_buffer, 1, 300); },
     "28 FB 01 00 00 00 00 00 00 00 00 00 2C 01 00 00"},
    {"read ink detector value", [](uint16_t h) { USB_GhostReactorReadValue_Qx31(h, g_buffer, 0x0102, 4); },
     "28 FE 02 01 00 00 00 00 00 00 00 00 04 00 00 00"},
    {"read CMC7 data", [](uint16_t h) { USB_ReadCMC7data_Qx31(h, g_buffer, 40); },
     "28 01 00 00 00 00 00 00 00 00 00 00 28 00 00 00"},
    // Data-pipe lengths go rounded up to 512.
    {"film read 1000 bytes", [](uint16_t h) { USBQX_FilmRead_Qx31(h, g_buffer, 1000); },
     "28 00 00 00 00 00 00 00 00 00 00 00 00 04 00 00"},
    {"certificate header",
     [](uint16_t h) {
         // 70 is 0x46, expected as 46 00. The certificate's own bytes are absent because only the
         // first write is compared.
         uint8_t cert[70] = {};
         USB_SendCertificate_Qx31(h, cert, sizeof cert);
     },
     "24 20 09 46 00"},
    {"scanner data header",
     [](uint16_t h) {
         // The first six bytes are the header, whose 0x28 is the count of the 40 zero bytes behind
         // it. The expected text repeats just those six.
         uint8_t tables[6 + 40] = {0x24, 0x80, 0x03, 0x07, 0x28, 0x00};
         USB_SendScannersData_Qx31(h, tables, sizeof tables);
     },
     "24 80 03 07 28 00"},
    // STX W D 0 1 ETX, checksum 02^57^44^30^31^03 = 13.
    {"firmware record WD", [](uint16_t h) { USB_Download_Qx31(h, "WD01"); }, "02 57 44 30 31 03 13"},
    // A record whose checksum is 0 still carries it.
    {"firmware record checksum 0", [](uint16_t h) { USB_Download_Qx31(h, "WDAS"); }, "02 57 44 41 53 03 00"},
    {"firmware record unframed", [](uint16_t h) { USB_Download_Qx31(h, ":00000001FF"); },
     "3A 30 30 30 30 30 30 30 31 46 46"},
};

} // namespace

// The reference stays valid until the program's static objects are destroyed. Another file's
// static initialiser must not rely on it, since the table may not be built by then.
const std::vector<WireCase> &Qx31WireCases()
{
    return kWireCases;
}

// Turns each character that is not a letter or digit into an underscore, so "reset 0" gives
// "reset_0" and "read PWM / AD length" gives "read_PWM___AD_length". Two case names that differ
// just in such characters would collide.
std::string WireCaseName(const WireCase &c)
{
    std::string n = c.name;
    // The cast matters because isalnum is undefined for negative values other than EOF, and char
    // may be signed.
    for (char &ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return n;
}
