/*
 * Turns the settings record into a 2064-byte file image and back, and finds the folder that file
 * is read from. One table of offsets is walked by two function objects, one storing fields and one
 * fetching them, so a new field needs a single new entry. The record carries the image it was
 * decoded from, and encoding starts from that copy. ChooseFolders has to run before LoadSettingsOf
 * for the user's own folder to be considered; until then the program folder serves.
 */
#include "DemoSettings.h"
#include "DemoState.h"
#include "QxWin.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace qxw31 {

namespace {

// Every field of the file with its offset.  The one list serves the reader
// and the writer, so the two can never disagree on a place.
template <class S, class F>
void ForEachField(S &s, F &&f) {
    // The offsets are the file format: the order of these calls is free, the numbers are not. Gaps
    // are left alone, such as byte 229 behind the one-byte Side at 228.
    f(0, s.Stamp);
    f(4, s.FrontPrintMode);
    f(8, s.FrontPrintBold);
    f(12, s.FrontPrintText);
    f(212, s.OcrCodelineType);
    f(216, s.SaveCodelineFile);
    f(220, s.NewCodelineFile);
    f(224, s.Sorter);
    f(226, s.ScanMode);
    f(228, s.Side);
    f(230, s.MicrCodelineType);
    f(232, s.BadgeTracks);
    f(234, s.SaveImage);
    f(236, s.FileFormat);
    f(238, s.JpegQuality);
    f(240, s.ClearBlack);
    f(242, s.NumDocument);
    f(244, s.Beep);
    f(248, s.OcrWindow);
    f(264, s.OcrUnit);
    f(272, s.WaitTimeout);
    f(274, s.E13BSignalCounter);
    f(276, s.CheckCodeline);
    f(280, s.CodelineBase);
    f(536, s.Reserved536);
    f(544, s.Reserved544);
    // Eight selections fill bytes 548 to 579; the ninth and tenth lie apart at 1984 and 2044, so
    // this array cannot be passed whole like the others.
    for (int i = 0; i < 8; ++i) f(548 + 4 * i, s.UnitSetupSelections[i]);
    f(580, s.PngQuality);
    f(582, s.SecondPrintMode);
    f(584, s.SecondPrintBold);
    f(588, s.SecondPrintText);
    f(788, s.SecondSide);
    f(790, s.SecondStamp);
    f(792, s.SecondSorter);
    f(794, s.SpeedReads);
    f(796, s.SpeedSpreadLow);
    f(798, s.SpeedSpreadHigh);
    f(800, s.Reserved800);
    f(804, s.TestReads);
    f(808, s.TestCodeline);
    f(1064, s.TestReadDelay);
    f(1068, s.BarcodeWindow);
    f(1084, s.BarcodeUnit);
    f(1086, s.BarcodeType);
    f(1087, s.ReadOptions);
    f(1088, s.DoubleLeafingMode);
    f(1090, s.DoubleLeafingValue);
    f(1092, s.DocLengthMin);
    f(1094, s.DocLengthMax);
    f(1096, s.BeepParams);
    f(1102, s.LedParams);
    f(1108, s.SingleColour);
    f(1112, s.MicrCalVolt);
    f(1116, s.MicrCalSignal);
    f(1118, s.MicrCalTolMinus);
    f(1120, s.MicrCalTolPlus);
    f(1122, s.MicrCalGoodReads);
    f(1144, s.CutWindow);
    f(1160, s.CutUnit);
    f(1166, s.QualityColourButton);
    f(1168, s.QualityScaleButton);
    f(1170, s.QualitySideButton);
    f(1172, s.QualityImagePath);
    f(1432, s.Code2DWindow);
    f(1448, s.FrontPrintHigh);
    f(1450, s.NetAddress);
    f(1470, s.NetPort);
    f(1472, s.EmcStepSeconds);
    f(1476, s.DigitalText);
    f(1676, s.DigitalSide);
    f(1678, s.DigitalFont);
    f(1798, s.DigitalSize);
    f(1800, s.DigitalUnit);
    f(1804, s.DigitalX);
    f(1808, s.DigitalY);
    f(1812, s.DigitalGrey);
    f(1816, s.DigitalBold);
    f(1820, s.DigitalItalic);
    f(1824, s.DigitalUnderline);
    f(1828, s.ScanDocType);
    f(1832, s.DocumentCounter);
    f(1836, s.NetName);
    f(1876, s.NetByName);
    f(1880, s.LightIntensity);
    f(1884, s.Reserved1884);
    f(1900, s.UvPwmPercent);
    f(1902, s.UvPwmExtra);
    f(1904, s.UvHighContrast);
    f(1908, s.SignImages);
    f(1912, s.SignKeyForm);
    f(1916, s.SignKeyBits);
    f(1918, s.SignKey);
    f(1984, s.UnitSetupSelections[8]);
    f(1988, s.UvProcessing);
    f(1990, s.UsSendBytes);
    f(1992, s.UsTimeout);
    f(1996, s.UsReceiveBytes);
    f(1998, s.DocWaitSeconds);
    f(2000, s.MotorBackward);
    f(2002, s.MotorSteps);
    f(2004, s.MotorSynchronous);
    f(2008, s.UsLotText);
    f(2024, s.StatusAfterDocument);
    f(2028, s.InkSendBytes);
    f(2032, s.InkTimeout);
    f(2036, s.InkReceiveBytes);
    f(2038, s.InkCalValue);
    f(2040, s.InkDiagnostic);
    f(2044, s.UnitSetupSelections[9]);
    f(2048, s.InkStopMode);
    f(2050, s.TestImageKind);
    f(2052, s.TestImageLine1);
    f(2054, s.TestImageLine2);
    f(2056, s.TestImageDocs);
    // This field ends at 2060 + 4 = 2064, exactly kSettingsBytes; one placed beyond it would be
    // read and written past the image.
    f(2060, s.UvImageCounter);
}

template <class T>
uint32_t Bits(T v) {
    // A float travels as its bit pattern; a plain cast would convert the value and turn 10.5 into
    // 10.
    if constexpr (std::is_same_v<T, float>) {
        uint32_t u;
        std::memcpy(&u, &v, 4);
        return u;
    } else {
        // Going through the unsigned type of the same width avoids sign extension: a char holding
        // -1 gives 0xFF, not 0xFFFFFFFF.
        return static_cast<uint32_t>(static_cast<std::make_unsigned_t<T>>(v));
    }
}

template <class T>
T FromBits(uint32_t u) {
    if constexpr (std::is_same_v<T, float>) {
        float v;
        std::memcpy(&v, &u, 4);
        return v;
    } else {
        return static_cast<T>(static_cast<std::make_unsigned_t<T>>(u));
    }
}

// Stores a value in the width of its C++ type, so changing a field's type in DemoSettings also
// changes how many bytes of the file it takes.
struct Writer {
    uint8_t *out;
    template <class T>
    void put(size_t at, T v) {
        const uint32_t u = Bits(v);
        // Low byte first whatever the machine's byte order: a NetPort of 4000, 0x0FA0, puts A0 at
        // 1470 and 0F at 1471.
        for (size_t i = 0; i < sizeof(T); ++i) out[at + i] = static_cast<uint8_t>(u >> (8 * i));
    }
    template <class T>
    void operator()(size_t at, const T &v) {
        if constexpr (std::is_array_v<T>) {
            using E = std::remove_extent_t<T>;
            for (size_t i = 0; i < std::extent_v<T>; ++i) put<E>(at + i * sizeof(E), v[i]);
        } else {
            put<T>(at, v);
        }
    }
};

struct Reader {
    const uint8_t *in;
    template <class T>
    T get(size_t at) {
        uint32_t u = 0;
        for (size_t i = 0; i < sizeof(T); ++i) u |= static_cast<uint32_t>(in[at + i]) << (8 * i);
        return FromBits<T>(u);
    }
    template <class T>
    void operator()(size_t at, T &v) {
        if constexpr (std::is_array_v<T>) {
            using E = std::remove_extent_t<T>;
            for (size_t i = 0; i < std::extent_v<T>; ++i) v[i] = get<E>(at + i * sizeof(E));
            // A text field always ends in a NUL, whatever the file holds.
            if constexpr (std::is_same_v<E, char>) v[std::extent_v<T> - 1] = '\0';
        } else {
            v = get<T>(at);
        }
    }
};

// Cuts a text too long for the field and ends it with a NUL. Bytes behind the NUL are not cleared;
// SetDefaults has zeroed the record before.
template <size_t N>
void Text(char (&field)[N], const char *text) {
    std::snprintf(field, N, "%s", text);
}

}  // namespace

void SetDefaults(DemoSettings &s) {
    // Fields not named below stay zero, and the old image goes too, so nothing of a file loaded
    // earlier shows through.
    s = DemoSettings{};
    Text(s.OcrCodelineType, "B");
    s.NewCodelineFile = 1;
    s.Sorter = 1;
    s.ScanMode = 5;
    s.Side = 'X';
    s.BadgeTracks = 0xE0;
    s.SaveImage = 5;
    s.JpegQuality = 128;
    s.ClearBlack = 1;
    s.NumDocument = 1;
    const float ocr[4] = {6, 4, 150, 10.5f};
    std::memcpy(s.OcrWindow, ocr, sizeof ocr);
    s.WaitTimeout = 'G';
    s.E13BSignalCounter = 1;
    const uint16_t r536[4] = {100, 7, 7, 10};
    std::memcpy(s.Reserved536, r536, sizeof r536);
    s.Reserved544 = 2.0f;
    s.SecondSide = 'X';
    s.SecondSorter = 1;
    s.SpeedReads = 5;
    s.SpeedSpreadLow = 10;
    s.SpeedSpreadHigh = 13;
    s.Reserved800[0] = 4;
    s.Reserved800[1] = 1;
    s.TestReads = 10;
    const float barcode[4] = {90, 4, 125, 12};
    std::memcpy(s.BarcodeWindow, barcode, sizeof barcode);
    s.BarcodeType = 50;
    s.DoubleLeafingValue = 50;
    s.DocLengthMin = 150;
    s.DocLengthMax = 215;
    s.SingleColour = 3;
    s.MicrCalVolt = 2.0f;
    s.MicrCalSignal = 100;
    s.MicrCalTolMinus = 7;
    s.MicrCalTolPlus = 7;
    s.MicrCalGoodReads = 5;
    // The unit's own loopback until the operator names a network unit.
    Text(s.NetAddress, "127.0.0.1");
    s.NetPort = 4000;
    Text(s.DigitalText, "Digital string");
    Text(s.DigitalFont, "Arial");
    s.DigitalSize = 20;
    s.DigitalX = 10;
    s.DigitalY = 21;
    s.DocumentCounter = 1;
    Text(s.NetName, "QXconnect");
    s.LightIntensity = 100;
    s.SignKeyForm = 1;
    std::memcpy(s.SignKey, "plumtree_garden", 16);
    s.DocWaitSeconds = 6;
    s.TestImageKind = 1032;
    s.TestImageLine1 = 35;
    s.TestImageLine2 = 14;
    s.TestImageDocs = 1;
    // Done last so that image holds the values set above.
    s.image = EncodeSettings(s);
}

void DecodeSettings(const uint8_t *bytes, size_t size, DemoSettings &s) {
    s = DemoSettings{};
    // A longer file is cut and a shorter one leaves zeros: 300 bytes give the first 20 characters
    // of CodelineBase, and the fields from 536 on are zero.
    std::memcpy(s.image.data(), bytes, size < kSettingsBytes ? size : kSettingsBytes);
    ForEachField(s, Reader{s.image.data()});
}

std::array<uint8_t, kSettingsBytes> EncodeSettings(const DemoSettings &s) {
    std::array<uint8_t, kSettingsBytes> out = s.image;
    ForEachField(s, Writer{out.data()});
    return out;
}

std::string ProgramFolder() {
    char path[4096];
    // readlink writes no NUL, so the text is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "./";
    const std::string exe(path, static_cast<size_t>(n));
    return exe.substr(0, exe.rfind('/') + 1);
}

void LoadSettings(const std::string &folder, DemoSettings &s) {
    const std::string path = folder + kSettingsFile;
    FILE *f = std::fopen(path.c_str(), "rb");
    // The defaults stand for a file that cannot be opened. One that opens but is empty goes
    // through DecodeSettings and gives a record of zeros instead.
    if (!f) {
        SetDefaults(s);
        return;
    }
    uint8_t buffer[kSettingsBytes] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    DecodeSettings(buffer, n, s);
}

bool ChooseFolders(DemoState &st, std::string *problem) {
    char folder[4096];
    for (auto [kind, out] : {std::pair{QX_USER_CONFIG, &st.settingsFolder}, std::pair{QX_USER_DATA, &st.dataFolder}}) {
        // On a zero return folder holds the reason rather than a path. The settings folder may
        // already be filled when the data folder fails.
        if (QxWritableFolder(st.programFolder.c_str(), kind, "Qxw31", folder, sizeof folder) == 0) {
            if (problem)
                *problem = folder;
            return false;
        }
        *out = folder;
    }
    return true;
}

void LoadSettingsOf(DemoState &st) {
    const std::string own = st.settingsFolder.empty() ? st.programFolder : st.settingsFolder;
    struct stat info {};
    // The chosen folder wins as soon as it has the file. Until then the one beside the program is
    // read, and if that is missing too, LoadSettings gives the defaults.
    LoadSettings(::stat((own + kSettingsFile).c_str(), &info) == 0 ? own : st.programFolder, st.settings);
}

bool SaveSettings(const std::string &folder, const DemoSettings &s) {
    const std::string path = folder + kSettingsFile;
    const auto bytes = EncodeSettings(s);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // An older file may have been made readable to all.
    ::fchmod(fd, 0600);
    size_t done = 0;
    // write may take fewer bytes than asked, so the rest is offered again; an error or a zero
    // return leaves done short.
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // close stands first in the condition so that the descriptor is released even after a short
    // write.
    return ::close(fd) == 0 && done == bytes.size();
}

}  // namespace qxw31
