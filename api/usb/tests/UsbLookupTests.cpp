// The lookup and open rules of the pipe layer on a backend of the test's
// own, with device paths and endpoint sets no simulated unit has.
#include "QxUsb.h"
#include "UsbBackend.h"
#include "UsbHandles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace qxusb;

// Accepts each write in full and answers each read with a timeout and no bytes, enough for tests
// that open and close pipes but exchange no data.
class FakeConnection final : public Connection {
public:
    explicit FakeConnection(std::vector<uint8_t> eps) : eps_(std::move(eps)) {}
    DWORD write(uint8_t, const uint8_t *, DWORD length, DWORD *written) override {
        *written = length;
        return 0;
    }
    DWORD read(uint8_t, uint8_t *, DWORD, DWORD *got, DWORD) override {
        *got = 0;
        return ERROR_SEM_TIMEOUT;
    }
    void abort(uint8_t) override {}
    const std::vector<uint8_t> &endpoints() const override { return eps_; }

private:
    std::vector<uint8_t> eps_;
};

// Units are read from list at each call, so a test can swap them without installing a new backend.
// Successful opens are logged in order, which lets a test see through opened.back() which unit was
// chosen last.
class FakeBackend final : public Backend {
public:
    std::vector<UnitDesc> list;
    std::vector<std::string> opened;
    const char *name() const override { return "fake"; }
    std::vector<UnitDesc> units() override { return list; }
    std::shared_ptr<Connection> open(const std::string &path, DWORD *error) override {
        for (const auto &u : list)
            if (u.path == path) {
                opened.push_back(path);
                return std::make_shared<FakeConnection>(u.endpoints);
            }
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
};

// Makes a unit with three endpoints by default: in, out, in, as bit 7 of a USB endpoint address
// marks the direction. The installation flags keep UnitDesc's defaults, and these tests rely on
// them to find a unit under both its kernel and its WinUSB class.
UnitDesc unit(const std::string &path, uint16_t pid, std::vector<uint8_t> eps = {0x81, 0x02, 0x83}) {
    UnitDesc u;
    u.path = path;
    // Has to equal QXUSB_VENDOR_ID, since inClass drops units of any other vendor.
    u.vendorId = 0x7D3A;
    u.productId = pid;
    u.endpoints = std::move(eps);
    return u;
}

class UsbLookup : public ::testing::Test {
protected:
    FakeBackend *fake = nullptr;
    void SetUp() override {
        auto b = std::make_unique<FakeBackend>();
        // Taken before the move, which leaves b empty. The pointer does not own the backend and is
        // good until TearDown resets it.
        fake = b.get();
        setBackend(std::move(b));
    }
    void TearDown() override { resetBackend(); }
    // Skips null fields, so it also serves after a refused open. The block keeps its old handle
    // values and must not be closed again.
    static void closeAll(QxUsbPipeBlock &p) {
        for (HANDLE h : {p.Read1, p.Write, p.Read2})
            if (h) QxUsbCloseHandle(h);
    }
};

TEST_F(UsbLookup, PathThatCannotTakeThePipeSuffixIsNeverCopied) {
    // 250 characters: fits the buffer alone, not with "/PIPE00".
    std::string longPath = "x" + std::string(232, 'a') + "vid_7d3a&pid_3531";
    ASSERT_EQ(longPath.size(), 250u);
    fake->list = {unit(longPath, 0x3531)};
    char path[QXUSB_PATH_SIZE];
    // The fill makes even a partial copy visible: the first character must still be '#' after the
    // refused lookup. With the seven-character suffix the path would need 257 characters plus the
    // terminator.
    std::memset(path, '#', sizeof path);
    path[QXUSB_PATH_SIZE - 1] = 0;
    EXPECT_EQ(GetUsbDeviceFileName(&QxUsbClassQx31, path), 0);
    EXPECT_EQ(path[0], '#');
    QxUsbPipeBlock p{};
    EXPECT_EQ(OpenUnitPipes(&p, QXUSB_ID_QX31, FALSE), QXUSB_NOT_OPENED);
    EXPECT_EQ(openHandleCount(), 0u);
    // WinUSB: a path longer than the buffer length ends the lookup with 0.
    EXPECT_EQ(GetDevicePath(QXUSB_ID_QX31, &QxUsbClassWinUsbQx31, path, 100), 0);
}

TEST_F(UsbLookup, WinUsbTakesTheLastMatchingInterface) {
    // The middle unit's product id puts it in another class, so the QX31 WinUSB class lists a and
    // c, and c is the last.
    fake->list = {unit("a#vid_7d3a&pid_3531#1", 0x3531), unit("b#vid_7d3a&pid_3231#2", 0x3231),
                  unit("c#vid_7d3a&pid_3531#3", 0x3531)};
    char path[QXUSB_PATH_SIZE] = {};
    EXPECT_EQ(GetDevicePath(QXUSB_ID_QX31, &QxUsbClassWinUsbQx31, path, QXUSB_PATH_SIZE - 1), 1);
    EXPECT_STREQ(path, "c#vid_7d3a&pid_3531#3");
    QxUsbPipeBlock p{};
    ASSERT_EQ(WinUsb_EnumerateHostControllers(&p, QXUSB_ID_QX31, 0), QXUSB_OK);
    EXPECT_EQ(fake->opened.back(), "c#vid_7d3a&pid_3531#3");
    // The WinUSB handle is freed before the file it was made from; both must be gone for the count
    // to return to 0.
    WinUsb_Free(p.WinUsbHandle);
    QxUsbCloseHandle(p.WinUsbFile);
    EXPECT_EQ(openHandleCount(), 0u);
}

TEST_F(UsbLookup, UnitWithFewerThanThreePipesIsRefusedAndNothingStaysOpen) {
    fake->list = {unit("a#vid_7d3a&pid_3531", 0x3531, {0x81, 0x02})};
    QxUsbPipeBlock p{};
    // Junk in the pipe fields shows that the refusal does not depend on the caller having cleared
    // the block.
    p.Read1 = p.Write = p.Read2 = reinterpret_cast<HANDLE>(0x1234);
    EXPECT_EQ(WinUsb_EnumerateHostControllers(&p, QXUSB_ID_QX31, 0), QXUSB_NOT_OPENED);
    EXPECT_EQ(p.WinUsbFile, nullptr);
    EXPECT_EQ(p.WinUsbHandle, nullptr);
    EXPECT_EQ(openHandleCount(), 0u);
    // The kernel-driver path has to refuse the same unit: two endpoints cannot serve three pipes,
    // and the pipes opened before the failure must be closed and their fields null.
    QxUsbPipeBlock k{};
    EXPECT_EQ(OpenUnitPipes(&k, QXUSB_ID_QX31, FALSE), QXUSB_NOT_OPENED);
    EXPECT_EQ(k.Read1, nullptr);
    EXPECT_EQ(k.Write, nullptr);
    EXPECT_EQ(openHandleCount(), 0u);
}

TEST_F(UsbLookup, MoreThanThreeEndpointsKeepsTheFirstThree) {
    fake->list = {unit("a#vid_7d3a&pid_3531", 0x3531, {0x81, 0x02, 0x83, 0x84, 0x05})};
    QxUsbPipeBlock p{};
    ASSERT_EQ(WinUsb_EnumerateHostControllers(&p, QXUSB_ID_QX31, 0), QXUSB_OK);
    // On the WinUSB path the pipe fields hold endpoint addresses cast to handles, not open
    // handles. That is why the cleanup closes WinUsbHandle and WinUsbFile and leaves the pipe
    // fields alone.
    EXPECT_EQ(reinterpret_cast<ULONG_PTR>(p.Read2), 0x83u);
    WinUsb_Free(p.WinUsbHandle);
    QxUsbCloseHandle(p.WinUsbFile);
}

TEST_F(UsbLookup, Qx900LayoutsDecideThePipeOrder) {
    struct Case {
        std::vector<uint8_t> eps;
        WORD component;
        WORD reply;
    } cases[] = {{{0x82, 0x06, 0x88}, 1, QXUSB_OK},
                 {{0x81, 0x02, 0x83}, 2, QXUSB_OK},
                 {{0x82, 0x06, 0x88, 0x09}, 1, QXUSB_OK},
                 {{0x82, 0x06}, 0, QXUSB_NOT_OPENED}};
    // The order of the rows matters: the refused two-endpoint unit follows one that gave component
    // 1, so the expected 0 shows that a failed lookup does not leave the earlier result standing.
    for (const auto &c : cases) {
        fake->list = {unit("q#vid_7d3a&pid_3831", 0x3831, c.eps)};
        QxUsbPipeBlock p{};
        EXPECT_EQ(EnumerateHostControllers_Qx900(&p, QXUSB_ID_QX900, FALSE), c.reply);
        EXPECT_EQ(QxUsbQx900Component(), c.component);
        closeAll(p);
    }
    // Two QX900: the last one walked decides.
    fake->list = {unit("q1#vid_7d3a&pid_3831", 0x3831, {0x82, 0x06, 0x88}),
                  unit("q2#vid_7d3a&pid_3831", 0x3831, {0x81, 0x02, 0x83})};
    QxUsbPipeBlock p{};
    EXPECT_EQ(EnumerateHostControllers_Qx900(&p, QXUSB_ID_QX900, FALSE), QXUSB_OK);
    EXPECT_EQ(QxUsbQx900Component(), 2);
    // ... and its pipes are the ones opened, not those of the first unit.
    EXPECT_EQ(fake->opened.back(), "q2#vid_7d3a&pid_3831");
    closeAll(p);
    EXPECT_EQ(openHandleCount(), 0u);
}

TEST_F(UsbLookup, SetupApiStandInEnumeratesAndSizesDetails) {
    fake->list = {unit("a#vid_7d3a&pid_3531", 0x3531), unit("b#vid_7d3a&pid_3232", 0x3232)};
    HDEVINFO set = SetupDiGetClassDevsA(&QxUsbClassQx31, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(set, INVALID_HANDLE_VALUE);
    SP_DEVICE_INTERFACE_DATA d{};
    d.cbSize = sizeof d;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(set, nullptr, &QxUsbClassQx31, 0, &d));
    // The QX170 belongs to another class, so the set has one entry and index 1 is past its end.
    // The failed call leaves d untouched, and the detail calls below still use index 0 from it.
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(set, nullptr, &QxUsbClassQx31, 1, &d));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_MORE_ITEMS));
    DWORD need = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &d, nullptr, 0, &need, nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_INSUFFICIENT_BUFFER));
    // The path has 19 characters, and the terminator makes 20.
    EXPECT_EQ(need, offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + 20);
    // Exactly the reported size, with no slack, so the calls below check that need itself is
    // enough.
    std::vector<char> buf(need);
    auto *detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buf.data());
    detail->cbSize = 5;
    // One byte short is refused before anything is copied; the same buffer then succeeds with its
    // full size.
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(set, &d, detail, need - 1, nullptr, nullptr));
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(set, &d, detail, need, nullptr, nullptr));
    EXPECT_STREQ(detail->DevicePath, "a#vid_7d3a&pid_3531");
    EXPECT_TRUE(SetupDiDestroyDeviceInfoList(set));
    // The first call took the set out of the registry, so the stale handle is reported as a
    // failure.
    EXPECT_FALSE(SetupDiDestroyDeviceInfoList(set));
}

}  // namespace
