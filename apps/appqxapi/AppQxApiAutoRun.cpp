// AppQxApi autorun: N documents in one automatic run.  The run saves both
// images of each document itself; each document's number, reply, codeline
// and file names are printed as QXGetDocData hands them out.
//
//   AppQxApi autorun --model 31|602|650 --documents N --out DIR [--format jpeg|bmp|tiff] [--clearblack 0|1|2]
//   AppQxApi autorun --model 130 --address 127.0.0.1:4000 ...   (a QX120 IP unit)
//   AppQxApi autorun --model 30 --address 127.0.0.1:4000 ...    (a QX31 behind a NetPod)
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "AppQxApi.h"
#include "QxApi.h"
#include "QxApiQx900.h"

int AutoRunUsage() {
    std::fprintf(stderr, "usage: AppQxApi autorun --model M [--address HOST:PORT] --documents N --out DIR "
                         "[--format jpeg|bmp|tiff] [--clearblack 0|1|2]\n");
    return 2;
}

namespace {

int16_t FileFormatOf(const std::string &format) {
    if (format == "jpeg")
        return 10;
    if (format == "bmp")
        return 11;
    if (format == "tiff")
        return 3;
    return 0;
}

// QX900: the codeline callback picks each document's pocket (1 to 7 in
// turn) and print text while the document moves; the run keeps the images
// in its ring and the files are written here.
void OnQx900Codeline(infoCodeline *r) {
    r->Sorter = static_cast<int16_t>((r->NrDoc - 1) % 7 + 1);
    r->FormatString1 = 'B';
    std::snprintf(r->StringToPrint1, sizeof r->StringToPrint1, "QX900 DOC %d", r->NrDoc);
}

int AutoRunQx900(SHORT h, long documents, const std::string &out, int16_t fileFormat) {
    int32_t r = QX900AutoDocHandle(h, nullptr, 0, 1, 'X', 5, 5, 1, static_cast<SHORT>(documents), 6, out.c_str(),
                                   "Doc", 0, 0, 0, 0, 0, 0, fileFormat, 60, 0, 1, 0,
                                   reinterpret_cast<void *>(OnQx900Codeline), nullptr, nullptr, 0, 0, 0);
    appqxapi::Print("QX900AutoDocHandle(NumDocument = " + std::to_string(documents) + ")", r);
    int failed = r != 0;
    while (r == 0) {
        int32_t nrDoc = 0;
        char front[256] = {}, back[256] = {}, codeline[256] = {};
        HANDLE f = nullptr, b = nullptr;
        const int32_t reply = QXGetDocData(h, nullptr, &nrDoc, front, back, nullptr, nullptr, &f, &b, nullptr,
                                           nullptr, nullptr, codeline, nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr);
        QXFreeImage(nullptr, &f);
        QXFreeImage(nullptr, &b);
        if (reply == QX_INVALID_CONNECTION || reply == -13)
            break;
        std::printf("QXGetDocData -> %d  NrDoc %d  codeline \"%s\"  front %s  rear %s\n", reply, nrDoc, codeline,
                    front, back);
        // The run ends with a record of its own: the unit's last word.
        if (f == nullptr && b == nullptr && codeline[0] == 0 && reply != 0 && reply != 1)
            failed = 1;
    }
    return failed;
}

} // namespace

int AutoRun(int argc, char **argv) {
    std::string model = "31", out = "out", format = "jpeg", address;
    long documents = 1;
    long clearBlack = 1;  // the track around the document cut away
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc)
            return AutoRunUsage();
        const std::string v = argv[++i];
        if (a == "--model")
            model = v;
        else if (a == "--documents")
            documents = std::strtol(v.c_str(), nullptr, 10);
        else if (a == "--out")
            out = v;
        else if (a == "--format")
            format = v;
        else if (a == "--clearblack")
            clearBlack = std::strtol(v.c_str(), nullptr, 10);
        else if (a == "--address")
            address = v;  // a network unit's HOST:PORT
        else
            return AutoRunUsage();
    }
    const int16_t fileFormat = FileFormatOf(format);
    if (fileFormat == 0 || documents < 1 || documents > 32767 || clearBlack < 0 || clearBlack > 2)
        return AutoRunUsage();
    const long code = appqxapi::ModelCode(model, "autorun");
    if (code < 0)
        return 2;
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    if (ec) {
        std::fprintf(stderr, "cannot create %s: %s\n", out.c_str(), ec.message().c_str());
        return 1;
    }
    if (!address.empty()) {
        const size_t colon = address.rfind(':');
        const std::string host = address.substr(0, colon);
        const long port = colon == std::string::npos ? 4000 : std::strtol(address.c_str() + colon + 1, nullptr, 10);
        if (port <= 0 || port > 65535)
            return AutoRunUsage();
        appqxapi::Print("QXSetIPAddress(" + model + ", " + host + ", " + std::to_string(port) + ")",
                        QXSetIPAddress(static_cast<SHORT>(code), host.c_str(), static_cast<uint16_t>(port)));
    }
    SHORT h = QX_INVALID_CONNECTION;
    int32_t r = appqxapi::ConnectAndSay(code, &h);
    if (r != QX_OKAY && r != QX_ALREADY_CONNECTED && r != QX_PERIPHERAL_PATH_BUSY)
        return 1;
    if (model == "901") {
        const int failed = AutoRunQx900(h, documents, out, fileFormat);
        std::printf("QXDisconnect(%d) -> %d\n", h, QXDisconnect(h, nullptr));
        return failed;
    }
    // MICR codeline, 256 greys at 200 dpi, both sides saved as files by the
    // run; documents taken as they come ('G': no wait for a late one).  The
    // QX120 and the shared QX170 refuse sorter 0 in a run; the QX640 and
    // QX650 drop them in pocket 1.
    const SHORT sorter =
        model == "120" || model == "130" || model == "602" || model == "650" || model == "171" || model == "30" ? 1 : 0;
    r = QXAutoDocHandle(h, nullptr, 0, 0, 1, 5, 0, sorter, static_cast<SHORT>(documents), static_cast<SHORT>(clearBlack),
                        'X', 0, 4, out.c_str(),
                        "Doc", 0, 0, 0, 0, 0, 0, fileFormat, 60, 0, 1, 'G', 0, nullptr, nullptr, nullptr);
    appqxapi::Print("QXAutoDocHandle(NumDocument = " + std::to_string(documents) + ", " + format + ")", r);
    int failed = r != 0;
    for (long taken = 0; r == 0 && taken < documents; ++taken) {
        int32_t nrDoc = 0;
        char front[256] = {}, back[256] = {}, codeline[256] = {};
        const int32_t reply = QXGetDocData(h, nullptr, &nrDoc, front, back, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr, nullptr, codeline, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr);
        std::printf("QXGetDocData -> %d  NrDoc %d  codeline \"%s\"  front %s  rear %s\n", reply, nrDoc, codeline,
                    front, back);
        if (reply != 0 && reply != QX_DOUBLE_LEAFING) {
            failed = 1;
            break;
        }
    }
    const int32_t d = QXDisconnect(h, nullptr);
    std::printf("QXDisconnect(%d) -> %d\n", h, d);
    return failed ? 1 : 0;
}
