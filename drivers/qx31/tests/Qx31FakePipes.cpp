/*
 * Stands in for the real unit by serving the link layer's pipe calls from one global FakeUnit,
 * which holds both the script and the record of what happened. InstallFake puts the call table in
 * place; commands then go through Write, and Read answers according to the latest one. A data
 * transfer runs as Post, then Result, with Cancel marking pieces and Release freeing them. The
 * pipe functions use g_fake directly, so the fake must be installed before the link makes a call.
 */
#include "Qx31FakePipes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

struct Qx31Piece {
    // Counts from 0 over all pieces posted since the fake was installed; stall and pieceErrors use
    // it as their key.
    size_t index;
    uint8_t *buffer;
    uint32_t length;
    uint32_t offset; // in the unit's data stream
    bool cancelled = false;
};

namespace {

// The USB event is shared by every process of the machine: test programs
// running side by side would wait for each other and, on the virtual clock,
// see time jump.  Each program takes its own lock folder.
class PrivateLockFolder : public ::testing::Environment {
public:
    PrivateLockFolder()
    {
        // mkdtemp writes the final name over the X's, so this must be a writable array and not a
        // literal.
        char dir[] = "/tmp/qx31-test-locks-XXXXXX";
        if (mkdtemp(dir) != nullptr) {
            folder_ = dir;
            setenv("QX_LOCK_DIR", dir, 1);
        }
    }
    void TearDown() override
    {
        std::error_code ec;
        if (!folder_.empty())
            std::filesystem::remove_all(folder_, ec);
    }

private:
    std::string folder_;
};

// Created during static initialisation, so the variable is set before main runs. googletest owns
// and deletes the object.
[[maybe_unused]] ::testing::Environment *const g_lockFolder =
    ::testing::AddGlobalTestEnvironment(new PrivateLockFolder);

FakeUnit *g_fake = nullptr;
// Pieces posted and not yet released; Cancel walks this list.
std::vector<Qx31Piece *> g_live;

uint16_t Open(UsbDevice_Qx31 *, const char *unitId)
{
    EXPECT_STREQ(unitId, "vid_7d3a&pid_3531");
    ++g_fake->opens;
    return g_fake->openReply;
}

uint16_t OpenWinUsb(UsbDevice_Qx31 *, const char *)
{
    ++g_fake->winUsbOpens;
    return g_fake->winUsbReply;
}

void Close(UsbDevice_Qx31 *)
{
    ++g_fake->closes;
}

uint16_t ReopenStatus(UsbDevice_Qx31 *, const char *unitId, bool overlapped)
{
    EXPECT_STREQ(unitId, "vid_7d3a&pid_3531");
    g_fake->statusReopens.push_back(overlapped);
    return 0;
}

bool Write(UsbDevice_Qx31 *, const uint8_t *data, uint32_t length, uint32_t *written, uint32_t *err)
{
    g_fake->writes.emplace_back(data, data + length);
    uint32_t e = 0;
    // One entry is used up per write, so {0, 5} lets the first write pass and fails the second
    // with 5. A failed write is still recorded in writes.
    if (!g_fake->writeErrors.empty()) {
        e = g_fake->writeErrors.front();
        g_fake->writeErrors.pop_front();
    }
    *err = e;
    *written = e ? 0 : length;
    return e == 0;
}

bool Read(UsbDevice_Qx31 *, Qx31Pipe pipe, uint8_t *buffer, uint32_t length, uint32_t *got, uint32_t *err)
{
    EXPECT_EQ(pipe, kQx31PipeStatus);
    ++g_fake->statusReads;
    FakeAnswer a;
    // Canned answers come first, then the test's responder, then the default one. The last two
    // choose by the latest write, or by an empty command if nothing was written.
    if (!g_fake->answers.empty()) {
        a = g_fake->answers.front();
        g_fake->answers.pop_front();
    } else if (g_fake->responder) {
        a = g_fake->responder(g_fake->writes.empty() ? Bytes{} : g_fake->writes.back());
    } else {
        a = DefaultResponder(g_fake->writes.empty() ? Bytes{} : g_fake->writes.back());
    }
    *got = 0;
    *err = a.err;
    if (a.err)
        return false;
    // A longer answer is cut to the caller's buffer and its tail is lost: 64 bytes read with room
    // for 16 give 16.
    const uint32_t n = a.bytes.size() < length ? static_cast<uint32_t>(a.bytes.size()) : length;
    if (n > 0)
        std::memcpy(buffer, a.bytes.data(), n);
    *got = n;
    return true;
}

Qx31Piece *Post(UsbDevice_Qx31 *, uint8_t *buffer, uint32_t length, uint32_t *err)
{
    // The place in the stream is fixed at posting: after pieces of 100 and 50 bytes the next
    // starts at 150, in whatever order results are fetched.
    uint32_t offset = 0;
    for (uint32_t l : g_fake->posted)
        offset += l;
    auto *p = new Qx31Piece{g_fake->posted.size(), buffer, length, offset};
    g_fake->posted.push_back(length);
    g_live.push_back(p);
    *err = 0;
    return p;
}

bool Result(Qx31Piece *p, uint32_t waitMs, uint32_t *got, uint32_t *err)
{
    *got = 0;
    // Tested before the stall, so a stalled piece reports the abort once it is cancelled.
    if (p->cancelled) {
        *err = ERROR_OPERATION_ABORTED;
        return false;
    }
    auto e = g_fake->pieceErrors.find(p->index);
    if (e != g_fake->pieceErrors.end()) {
        *err = e->second;
        return false;
    }
    if (g_fake->stall.count(p->index)) {
        Sleep(waitMs); // the virtual clock moves on, nothing else does
        *err = ERROR_IO_INCOMPLETE;
        return false;
    }
    uint32_t n = 0;
    // Running out of data is a short success: with 150 bytes and pieces of 100, the second gets 50
    // and the third 0.
    for (; n < p->length && p->offset + n < g_fake->data.size(); ++n)
        p->buffer[n] = g_fake->data[p->offset + n];
    *got = n;
    *err = 0;
    return true;
}

bool Cancel(UsbDevice_Qx31 *, Qx31Pipe pipe)
{
    if (pipe == kQx31PipeData) {
        ++g_fake->dataCancels;
        for (Qx31Piece *p : g_live)
            p->cancelled = true;
    } else {
        ++g_fake->statusCancels;
    }
    return true;
}

void Release(Qx31Piece *p)
{
    ++g_fake->released;
    // Taken off the list before the delete, or a later Cancel would write to freed memory.
    std::erase(g_live, p);
    delete p;
}

// Filled by position, so the order must follow the members of Qx31PipeOps.
const Qx31PipeOps kFake = {Open, OpenWinUsb, Close, ReopenStatus, Write, Read, Post, Result, Cancel, Release};

void PutU32(Bytes &b, size_t at, uint32_t v)
{
    // Low byte first: 0x01020304 is stored as 04 03 02 01.
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace

FakeUnit &InstallFake()
{
    RemoveFake();
    g_fake = new FakeUnit;
    Qx31SetPipes(&kFake);
    return *g_fake;
}

void RemoveFake()
{
    // Devices are freed while the table and g_fake still exist, so a pipe call made on the way
    // still finds them.
    for (uint16_t h = 0; h < kQx31DeviceSlots; ++h)
        if (UsbDeviceFromHandle_Qx31(h) != nullptr)
            FreeUsbDevice_Qx31(h);
    Qx31SetPipes(nullptr);
    delete g_fake;
    g_fake = nullptr;
}

FakeAnswer AnswerBlock(uint8_t reply)
{
    FakeAnswer a;
    a.bytes.assign(16, 0);
    a.bytes[1] = reply;
    return a;
}

FakeAnswer TestUnitAnswer(uint8_t sense, uint8_t s0, uint8_t s1, uint8_t byte7, uint32_t front)
{
    FakeAnswer a;
    a.bytes.assign(16, 0);
    a.bytes[1] = sense;
    a.bytes[2] = s0;
    a.bytes[3] = s1;
    a.bytes[7] = byte7;
    PutU32(a.bytes, 8, front);
    return a;
}

FakeAnswer InquiryAnswer(const uint8_t config[4], const char *fwVersion)
{
    FakeAnswer a;
    a.bytes.assign(64, 0);
    if (config != nullptr)
        std::memcpy(a.bytes.data(), config, 4);
    std::memcpy(a.bytes.data() + 4, "QX31    ", 8);
    std::memcpy(a.bytes.data() + 12, fwVersion, std::min<size_t>(8, std::strlen(fwVersion)));
    std::memcpy(a.bytes.data() + 20, "2026/01/02", 10);
    a.bytes[30] = '0';
    a.bytes[31] = 6;
    std::memcpy(a.bytes.data() + 32, "QX3100012345", 12);
    std::memcpy(a.bytes.data() + 44, "INKJET-01   ", 12);
    return a;
}

FakeAnswer DefaultResponder(const Bytes &cmd)
{
    if (!cmd.empty() && cmd[0] == kQx31CmdInquiry)
        return InquiryAnswer(nullptr, "3.40    ");
    if (!cmd.empty() && cmd[0] == kQx31CmdTestUnit)
        return TestUnitAnswer(0);
    return AnswerBlock(0);
}

uint16_t OpenFake(const uint8_t config[4], const char *fwVersion)
{
    // Goes to the back of the queue, so answers a test queued earlier are used before it.
    g_fake->answers.push_back(InquiryAnswer(config, fwVersion));
    uint16_t handle = 0xFFFF;
    uint16_t rc = USB_Open_Qx31(&handle, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1);
    EXPECT_EQ(rc, 0);
    // Drops the traffic of the open, so a test counts only its own.
    g_fake->writes.clear();
    g_fake->statusReads = 0;
    return handle;
}

std::string Hex(const Bytes &b)
{
    std::string s;
    // Room for a space, two digits and the terminator.
    char t[4];
    for (size_t i = 0; i < b.size(); ++i) {
        std::snprintf(t, sizeof t, i ? " %02X" : "%02X", b[i]);
        s += t;
    }
    return s;
}
