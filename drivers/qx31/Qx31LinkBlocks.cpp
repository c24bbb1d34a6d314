// Command blocks, set-window payloads, firmware framing and answer decoding.
#include <cstring>

#include "DrvShared.h"
#include "Qx31Defs.h"

namespace {

// Appends low byte first, whatever the host's byte order: 0x1234 goes out as 34 12.
void PutU16(Qx31Bytes &out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU16At(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32At(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetU32At(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Looks for the NUL within the first limit bytes only, so a text that fills its zone needs no
// terminator. A null text counts as length 0, which lets callers build an empty range from it.
size_t BoundedLength(const char *text, size_t limit)
{
    if (text == nullptr)
        return 0;
    const void *nul = std::memchr(text, 0, limit);
    return nul ? static_cast<size_t>(static_cast<const char *>(nul) - text) : limit;
}

} // namespace

ReadDataBlock_Qx31 EncodeReadData_Qx31(uint8_t type, uint8_t p2, uint8_t p3, uint32_t p4, uint16_t p5, uint16_t p6,
                                       uint32_t length)
{
    // The block starts zeroed and has a fixed layout: p4 at 4..7, p5 at 8..9, p6 at 10..11 and
    // length at 12..15, low byte first.
    ReadDataBlock_Qx31 b{};
    b.bytes[0] = kQx31CmdReadData;
    b.bytes[1] = type;
    b.bytes[2] = p2;
    b.bytes[3] = p3;
    PutU32At(b.bytes + 4, p4);
    PutU16At(b.bytes + 8, p5);
    PutU16At(b.bytes + 10, p6);
    PutU32At(b.bytes + 12, length);
    return b;
}

Qx31Bytes EncodeInquiry_Qx31()
{
    return {kQx31CmdInquiry, kQx31CmdInquiry};
}

Qx31Bytes EncodeTestUnit_Qx31()
{
    return {kQx31CmdTestUnit, kQx31CmdTestUnit};
}

Qx31Bytes EncodeSetWindow_Qx31(const uint8_t *payload, uint32_t length)
{
    Qx31Bytes out;
    out.reserve(length + 1);
    out.push_back(kQx31CmdSetWindow);
    // With a null payload the block is the command byte alone, whatever length says; otherwise
    // payload must hold length readable bytes.
    if (payload != nullptr)
        out.insert(out.end(), payload, payload + length);
    return out;
}

Qx31Bytes EncodeWriteSerial_Qx31(const char *serial, uint8_t selector)
{
    // The unit's serial number zone holds 12 characters.
    const size_t n = BoundedLength(serial, 12);
    Qx31Bytes out{kQx31CmdWriteSerial, selector};
    out.insert(out.end(), serial, serial + n);
    out.push_back(0);
    // Pads short serials with zeros: "ABC" gives 2 + 3 + 1 = 6 bytes, filled up to 14. A
    // 12-character serial already makes 15 bytes and stays as it is.
    if (out.size() < 14)
        out.resize(14, 0);
    return out;
}

Qx31Bytes EncodeMicrError_Qx31(uint16_t first, uint16_t second)
{
    Qx31Bytes out{kQx31CmdMicrError};
    PutU16(out, first);
    PutU16(out, second);
    return out;
}

Qx31Bytes EncodeCertificateHeader_Qx31(uint16_t count)
{
    Qx31Bytes out{kQx31CmdSetWindow, 0x20, 0x09};
    PutU16(out, count);
    return out;
}

Qx31Bytes PayloadDocHandle_Qx31(uint32_t flags)
{
    // The function byte 00 is the flag word's low byte.
    flags &= ~0xFFu;
    Qx31Bytes out(5, 0);
    // Fills the first four bytes and leaves the fifth 0. Flags 0x00012345 lose their low byte
    // above and become 00 23 01 00 00.
    PutU32At(out.data(), flags);
    return out;
}

Qx31Bytes PayloadReset_Qx31(char type)
{
    // Keeps the low four bits of the character: '1' (0x31) gives 1. 'Q' (0x51) also gives 1, and
    // the third byte, which repeats the value only for 'Q', tells the two apart.
    const uint8_t t = static_cast<uint8_t>(type) & 0x0F;
    return {0x01, t, static_cast<uint8_t>(type == 'Q' ? t : 0), 0x00, 0x00};
}

Qx31Bytes PayloadInvalStr_Qx31(uint8_t font, const char *text, uint32_t length)
{
    // Takes the smaller of length and kQx31InvalTextMax as the bound, and an earlier NUL ends the
    // text sooner. The payload is then n + 3 bytes with its closing NUL.
    const size_t n = BoundedLength(text, length < kQx31InvalTextMax ? length : kQx31InvalTextMax);
    Qx31Bytes out{0x02, font};
    out.insert(out.end(), text, text + n);
    out.push_back(0);
    return out;
}

Qx31Bytes PayloadBeep_Qx31(uint8_t count, uint16_t onTime, uint16_t offTime)
{
    Qx31Bytes out{0x03, 0x01, count};
    PutU16(out, onTime);
    PutU16(out, offTime);
    return out;
}

Qx31Bytes PayloadLed_Qx31(uint8_t mode, uint16_t first, uint16_t second)
{
    Qx31Bytes out{0x03, 0x02, mode};
    PutU16(out, first);
    PutU16(out, second);
    return out;
}

Qx31Bytes PayloadSetCfg_Qx31(const uint8_t cfg[4])
{
    return {0x10, 0x08, cfg[0], cfg[1], cfg[2], cfg[3]};
}

Qx31Bytes PayloadInkDetectorCalibration_Qx31(uint8_t value)
{
    return {0x20, 0x11, value, 0x00, 0x00};
}

Qx31Bytes PayloadWriteAd_Qx31(uint8_t value, const uint8_t record[kQx31AdRecord])
{
    Qx31Bytes out{0x80, 0x03, 0x0B, value};
    out.insert(out.end(), record, record + kQx31AdRecord);
    // Brings the payload to exactly kQx31AdPayload bytes, with zeros after the record.
    out.resize(kQx31AdPayload, 0);
    return out;
}

// Only lines that begin with "WD" are framed; other lines go out byte for byte, and a null line
// gives an empty block. The line must end in a NUL, and any line ending still on it is sent too.
Qx31Bytes FrameFirmwareRecord_Qx31(const char *line)
{
    Qx31Bytes out;
    if (line == nullptr)
        return out;
    const size_t n = std::strlen(line);
    if (n >= 2 && line[0] == 'W' && line[1] == 'D') {
        out.reserve(n + 3);
        out.push_back(kQx31Stx);
        out.insert(out.end(), line, line + n);
        out.push_back(kQx31Etx);
        // The checksum is computed before it is appended, so it covers everything from STX to ETX
        // but not itself. "WD1" becomes 6 bytes: STX, the three characters, ETX, checksum.
        out.push_back(ComputeXorChecksum(out.data(), static_cast<int32_t>(out.size())));
    } else {
        out.assign(line, line + n);
    }
    return out;
}

// Bytes 0 and 6 of the answer are not passed on. The codeline length comes from a single byte, so
// it is at most 255, while the front and rear lengths are 32-bit, low byte first.
TestUnitReply_Qx31 DecodeTestUnit_Qx31(const uint8_t answer[kQx31TestUnitAnswer])
{
    TestUnitReply_Qx31 r;
    r.senseKey = answer[1];
    std::memcpy(r.status, answer + 2, 4);
    r.codelineLength = answer[7];
    r.frontLength = GetU32At(answer + 8);
    r.rearLength = GetU32At(answer + 12);
    return r;
}

namespace {

// Clears the zone first, so no earlier text remains. A field that starts with NUL or a blank
// counts as empty, even if characters follow.
void StoreText(char *zone, size_t zoneSize, const uint8_t *field, size_t fieldSize)
{
    std::memset(zone, 0, zoneSize);
    if (field[0] == 0 || field[0] == ' ')
        return;
    // The zone keeps at least one NUL after the copied bytes.
    std::memcpy(zone, field, fieldSize < zoneSize ? fieldSize : zoneSize - 1);
}

} // namespace

// The fields lie back to back, from the 4 config bytes to the last text at 44..55, so the answer
// must hold at least 56 bytes.
void StoreInquiry_Qx31(UsbDevice_Qx31 *dev, const uint8_t answer[kQx31InquiryAnswer])
{
    std::memcpy(dev->Config, answer, 4);
    StoreText(dev->FwName, sizeof dev->FwName, answer + 4, 8);
    StoreText(dev->FwVersion, sizeof dev->FwVersion, answer + 12, 8);
    StoreText(dev->Data_Fw, sizeof dev->Data_Fw, answer + 20, 10);
    std::memset(dev->Feature, 0, sizeof dev->Feature);
    // Copied raw, unlike the texts: a leading zero or blank is a valid value here.
    std::memcpy(dev->Feature, answer + 30, 2);
    StoreText(dev->UnitID, sizeof dev->UnitID, answer + 32, 12);
    StoreText(dev->InkJet, sizeof dev->InkJet, answer + 44, 12);
}
