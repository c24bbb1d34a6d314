// AppQxApi: the kit's command-line interface test.  It calls the exports
// of libQxApi.so by name, one command per line of a script or per
// argument, and prints every call with its reply.
//
//   AppQxApi run --model 31 --documents N --out DIR [--format jpeg|bmp]
//   AppQxApi script FILE            (FILE "-" reads the commands from stdin)
//   AppQxApi exec "connect 31" identify "feed 2 out" disconnect
//
// Commands (see Help()) share one session: the connection, the last
// codeline and the images of the last document.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "AppQxApi.h"
#include "DemoReplies.h"
#include "QxApi.h"
#include "QxWin.h"

namespace appqxapi {

// A reply's meaning on the same line as its number: the demo's table, its
// line breaks folded, so that a log of calls reads without the headers.
std::string Meaning(int32_t reply) {
    // Reply 0 skips the lookup and yields an empty string, so a plain success prints as the bare
    // number, while a nonzero reply without a table entry gets a fixed note.
    const char *text = reply == 0 ? nullptr : qxw31::ReplyText(reply);
    if (text == nullptr)
        return reply == 0 ? std::string() : std::string(" (no text for this reply)");
    std::string line;
    for (const char *c = text; *c != '\0'; ++c) {
        // A line break becomes one space, unless the output is still empty or already ends in a
        // space. "Paper jam\n\nRemove it" thus folds to "Paper jam Remove it", with no double gap.
        if (*c == '\n') {
            if (!line.empty() && line.back() != ' ')
                line += ' ';
        } else {
            line += *c;
        }
    }
    return " (" + line + ")";
}

// Hands the reply back unchanged, so a handler can log its kit call and return the outcome in one
// statement. Flushing after each call keeps the log current even if the next kit call hangs or
// crashes.
int32_t Print(const std::string &call, int32_t reply, const std::string &extra) {
    std::printf("%s -> %d%s%s%s\n", call.c_str(), reply, Meaning(reply).c_str(), extra.empty() ? "" : "  ",
                extra.c_str());
    std::fflush(stdout);
    return reply;
}

int32_t Refuse(const std::string &command, const std::string &why) {
    // Pushes pending output out first, so that the refusal on stderr appears after the calls that
    // led to it when both streams share a terminal.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", command.c_str(), why.c_str());
    return kRefused;
}

// The model codes QXConnect accepts; anything else is a typing error that
// must not silently become a QX31 nor reach the kit as a bare -1000.
constexpr long kModels[] = {31, 30, 120, 121, 129, 130, 170, 169, 171, 221, 600, 601, 602, 650, 901};

// Returns the code, or -1 once the refusal has been printed, so callers need only test for a
// negative value. The codes in the message are typed out by hand and must be kept in step with
// kModels.
long ModelCode(const std::string &text, const std::string &command) {
    char *end = nullptr;
    long code = std::strtol(text.c_str(), &end, 10);
    // The whole text must be a decimal number: "31x" stops at the x and is refused, as is a
    // well-formed number that is absent from kModels.
    if (text.empty() || end == nullptr || *end != '\0' ||
        std::find(std::begin(kModels), std::end(kModels), code) == std::end(kModels)) {
        Refuse(command, "unknown model \"" + text +
                            "\" (one of 31 30 120 121 129 130 170 169 171 221 600 601 602 650 901)");
        return -1;
    }
    return code;
}

namespace {

// Guards g_lastTraceText, which the trace callback writes and ConnectAndSay clears and reads, so
// the callback may run on another thread.
std::mutex g_traceLock;
std::string g_lastTraceText;

// A host trace line is "stamp - pid - text"; entry and exit lines name a
// call, free text says what happened.
void KeepTraceText(const char *line) {
    // A null line is treated as empty text; it has no separators and is dropped further down.
    const std::string l = line != nullptr ? line : "";
    if (l.find("Function called ") != std::string::npos || l.find(", reply = ") != std::string::npos)
        return;
    const size_t first = l.find(" - ");
    // The second search starts past the first separator. In "12:00 - 77 - no answer" the
    // separators are at 5 and 10, so the text kept starts at 13; any later " - " stays part of it.
    const size_t second = first == std::string::npos ? first : l.find(" - ", first + 3);
    if (second == std::string::npos)
        return;
    std::lock_guard<std::mutex> hold(g_traceLock);
    // Each accepted line replaces the one before, so what remains after a connect is the last free
    // text the kit traced.
    g_lastTraceText = l.substr(second + 3);
}

bool IsNetPodModel(long model) { return model == 30 || model == 129 || model == 169 || model == 601; }

}  // namespace

// Connects and prints the call, then adds a "why" line if the reply is negative and a cause is
// known. The handle pointer is dereferenced for the log even on failure, so it must point to a
// valid, initialised value.
int32_t ConnectAndSay(long model, int16_t *hConnect) {
    // A NetPod's refusal answers -3, whose text speaks of the USB bus: the
    // kit's trace names what the link met (taken only when tracing is off).
    const bool netPod = IsNetPodModel(model);
    if (netPod) {
        // Clears the text of any earlier connect, so an old cause can't be shown for this one. The
        // lock is released before QXConnect because KeepTraceText takes the same non-recursive
        // mutex; holding it across the call could deadlock.
        std::lock_guard<std::mutex> hold(g_traceLock);
        g_lastTraceText.clear();
    }
    if (netPod)
        QXEnableRangerTrace(KeepTraceText);
    const int32_t r = QXConnect(nullptr, nullptr, static_cast<SHORT>(model), hConnect);
    // The callback is removed before the reply is examined, so it is gone on success and failure
    // alike.
    if (netPod)
        QXEnableRangerTrace(nullptr);
    Print("QXConnect(" + std::to_string(model) + ")", r, "hConnect = " + std::to_string(*hConnect));
    if (r >= 0)
        return r;
    char why[1024] = "";
    // A lock folder problem takes precedence; the trace text is used only when this call reports
    // none.
    if (QxLockFolderProblem(why, sizeof why) > 0) {
        std::printf("  why: %s\n", why);
    } else if (netPod) {
        std::lock_guard<std::mutex> hold(g_traceLock);
        if (!g_lastTraceText.empty())
            std::printf("  why: a NetPod unit, reached over the network: %s\n", g_lastTraceText.c_str());
    }
    std::fflush(stdout);
    return r;
}

}  // namespace appqxapi

namespace {

using appqxapi::Print;
using appqxapi::Refuse;

// State that the commands of one run pass along. The image handles have no destructor to release
// them, so that is left to FreeImages or Free.
struct Session {
    SHORT hConnect = QX_INVALID_CONNECTION;
    HANDLE front = nullptr;
    HANDLE rear = nullptr;
    // Raised by DocHandle and used by Save for the default file name, so numbering continues
    // across several feed commands in one session.
    int documents = 0;          // documents fed in this session
    std::string format = "jpeg"; // image files written by save and feed
};

using Args = std::vector<std::string>;
// A command answers the reply of its last call; any reply below 0 stops
// the run.
using Handler = int32_t (*)(Session &s, const Args &args);

struct Command {
    const char *name;
    const char *usage;
    Handler run;
};

// Gives the fallback both when the argument is missing and when it isn't wholly a number. Base 0
// lets the prefix choose the notation: "0x10" is 16 and "010" is 8.
long Number(const Args &args, size_t i, long fallback) {
    if (i >= args.size())
        return fallback;
    char *end = nullptr;
    long v = std::strtol(args[i].c_str(), &end, 0);
    return end != nullptr && *end == '\0' ? v : fallback;
}

char Character(const Args &args, size_t i, char fallback) {
    return i < args.size() && !args[i].empty() ? args[i][0] : fallback;
}

// Called before new images are read, so that live handles aren't overwritten and lost. Null
// handles are skipped, so a session without images logs nothing here. The replies are printed but
// not returned; Free is the variant that reports them.
void FreeImages(Session &s) {
    if (s.front != nullptr)
        Print("QXFreeImage(front)", QXFreeImage(nullptr, &s.front));
    if (s.rear != nullptr)
        Print("QXFreeImage(rear)", QXFreeImage(nullptr, &s.rear));
}

// ---- commands ---------------------------------------------------------------------

int32_t Connect(Session &s, const Args &a) {
    // Index 0 holds the command's own name, so parameters start at 1. Without one, the QX31 code
    // is used and the check is not needed.
    long code = a.size() > 1 ? appqxapi::ModelCode(a[1], "connect") : QX_UNIT_QX31;
    if (code < 0)
        return appqxapi::kRefused;
    return appqxapi::ConnectAndSay(code, &s.hConnect);
}

int32_t Disconnect(Session &s, const Args &) {
    // Images are released while the connection is still open.
    FreeImages(s);
    return Print("QXDisconnect(" + std::to_string(s.hConnect) + ")", QXDisconnect(s.hConnect, nullptr));
}

int32_t Identify(Session &s, const Args &) {
    // The rows are used from index 1 and printed one higher, so t[1] appears as S2 and t[11] as
    // S12; row 0 is unused. Zeroed buffers let texts the kit leaves empty be skipped.
    char config[16] = {}, t[12][128] = {};
    int32_t r = QXUnitIdentify(s.hConnect, nullptr, config, t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8], t[9],
                               t[10], t[11], nullptr);
    std::string texts;
    for (int i = 1; i <= 11; ++i)
        if (t[i][0] != '\0')
            texts += "S" + std::to_string(i + 1) + " = \"" + t[i] + "\"  ";
    return Print("QXUnitIdentify", r, texts);
}

int32_t Configuration(Session &s, const Args &) {
    BYTE config[4] = {};
    PeriphFeatures f;
    std::memset(&f, 0, sizeof f);
    // Must follow the memset, which would otherwise wipe it, and precede the call, so that the kit
    // receives the structure's size.
    f.Size = sizeof f;
    char model[128] = "";
    int32_t r = QXUnitConfiguration(s.hConnect, nullptr, config, &f, model, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    char line[512];
    std::snprintf(line, sizeof line,
                  "model = \"%s\" bytes = %02x %02x %02x %02x MICR = %d front = %d rear = %d inkjet = %d UV = %d "
                  "colour = %d ink detector = %d badge123 = %d",
                  model, config[0], config[1], config[2], config[3], f.MICR_Reader, f.Scanner_Front, f.Scanner_Rear,
                  f.InkJet_Printer, f.Scanner_UltraViolet, f.Scanner_Color, f.Ink_Detector, f.Badge_Track123);
    return Print("QXUnitConfiguration", r, line);
}

int32_t Status(Session &s, const Args &) {
    BYTE sense = 0, status[32] = {};
    int32_t r = QXPeripheralStatus(s.hConnect, nullptr, &sense, status);
    char line[128];
    std::snprintf(line, sizeof line, "sense = %d status = %02x %02x", sense, status[0], status[1]);
    return Print("QXPeripheralStatus", r, line);
}

// dochandle [codeline=1] [scanmode=5] [side=X]
int32_t DocHandle(Session &s, const Args &a) {
    // Images of the previous document go first, so a later save can't write them under the new
    // document's number.
    FreeImages(s);
    SHORT codeLine = static_cast<SHORT>(Number(a, 1, 1));
    SHORT scanMode = static_cast<SHORT>(Number(a, 2, 5));
    char side = Character(a, 3, 'X');
    int32_t nr = 0;
    int32_t r = QXDocHandle(s.hConnect, nullptr, 0, 0, codeLine, side, scanMode, 0, 1, 'W', 0, &nr, 0, nullptr);
    // A double-leafing reply still counts as a document, matching Feed, which carries on after it.
    if (r == 0 || r == QX_DOUBLE_LEAFING)
        ++s.documents;
    return Print("QXDocHandle(CodeLine = " + std::to_string(codeLine) + ", ScanMode = " + std::to_string(scanMode) +
                     ", Side = " + side + ")",
                 r);
}

int32_t Codeline(Session &s, const Args &) {
    char codeline[256] = "";
    // Passes in the room available, 255 characters, keeping one byte for the terminator.
    SHORT length = sizeof codeline - 1;
    int32_t r = QXReadCodeline(s.hConnect, nullptr, codeline, &length, nullptr, nullptr, nullptr, nullptr);
    // The returned length is used as an index, so it is checked against both ends of the buffer
    // before the terminator is written.
    if (r == 0 && length >= 0 && length < static_cast<SHORT>(sizeof codeline))
        codeline[length] = '\0';
    return Print("QXReadCodeline", r, r == 0 ? "codeline \"" + std::string(codeline) + "\"" : std::string());
}

int32_t Image(Session &s, const Args &a) {
    FreeImages(s);
    char side = Character(a, 1, 'X');
    int32_t r = QXReadImage(s.hConnect, nullptr, 0, side, 0, 0, &s.front, &s.rear, nullptr, nullptr);
    // Judged by the handles rather than the reply, so the log shows which sides really arrived.
    std::string extra = std::string("front ") + (s.front != nullptr ? "yes" : "no") + ", rear " +
                        (s.rear != nullptr ? "yes" : "no");
    return Print(std::string("QXReadImage(Side = ") + side + ")", r, extra);
}

// The folder and any missing parents.
bool MakeFolder(const std::string &dir) {
    if (dir.empty())
        return false;
    // Creates each prefix in turn: "/a/b" makes "/a", then "/a/b". Searching from 1 skips a
    // leading slash, which would give an empty first part. On the last round slash is npos and
    // substr returns the whole path.
    for (size_t slash = dir.find('/', 1); ; slash = dir.find('/', slash + 1)) {
        std::string part = dir.substr(0, slash);
        // A part that already exists is no error, so repeated saves into one folder work.
        if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "cannot create %s: %s\n", part.c_str(), std::strerror(errno));
            return false;
        }
        if (slash == std::string::npos)
            return true;
    }
}

// Writes one image with the kit's save calls: JPEG, else the bitmap.
int32_t SaveOne(Session &s, HANDLE image, const std::string &base) {
    // A side without an image counts as success, so a one-sided document can still be saved.
    if (image == nullptr)
        return 0;
    if (s.format == "jpeg") {
        std::string file = base + ".jpg";
        int32_t r = QXSaveJPEG(nullptr, image, 20, file.c_str());
        Print("QXSaveJPEG(" + file + ")", r);
        // Only a missing library leads on to the bitmap; any other JPEG reply, success or failure,
        // is final.
        if (r != QX_LIBRARY_MISSING)
            return r;
    }
    std::string file = base + ".bmp";
    return Print("QXSaveDIB(" + file + ")", QXSaveDIB(nullptr, image, file.c_str()));
}

// save DIR [NAME]
int32_t Save(Session &s, const Args &a) {
    std::string dir = a.size() > 1 ? a[1] : ".";
    if (!MakeFolder(dir))
        return -1;
    char name[32];
    // The third document becomes "doc0003", and its front image in folder "out" is written to
    // "out/doc0003_front.jpg".
    std::snprintf(name, sizeof name, "doc%04d", s.documents);
    std::string base = dir + "/" + (a.size() > 2 ? a[2] : std::string(name));
    if (s.front == nullptr && s.rear == nullptr)
        return Refuse("save", "no images to save: read a document's images first (dochandle, then image)");
    // The rear is saved even if the front failed; when both fail, the front's reply is the one
    // returned.
    int32_t r = SaveOne(s, s.front, base + "_front");
    int32_t r2 = SaveOne(s, s.rear, base + "_rear");
    return r != 0 ? r : r2;
}

// Tries both handles even if the first fails and returns the last nonzero reply, or 0 if there was
// nothing to free.
int32_t Free(Session &s, const Args &) {
    int32_t r = 0;
    for (HANDLE *h : {&s.front, &s.rear}) {
        if (*h == nullptr)
            continue;
        int32_t one = Print("QXFreeImage", QXFreeImage(nullptr, h));
        if (one != 0)
            r = one;
    }
    return r;
}

int32_t Reset(Session &s, const Args &a) {
    return Print("QXReset", QXReset(s.hConnect, nullptr, Character(a, 1, '0')));
}

// feed N DIR: N documents, each fed, its codeline printed, its images saved.
int32_t Feed(Session &s, const Args &a) {
    long count = Number(a, 1, 1);
    std::string dir = a.size() > 2 ? a[2] : ".";
    if (count < 1)
        return Refuse("feed", "the count of documents must be a number of 1 or more, not \"" +
                                  (a.size() > 1 ? a[1] : std::string()) + "\"");
    if (!MakeFolder(dir))
        return Refuse("feed", "the folder " + dir + " cannot be made");
    for (long i = 0; i < count; ++i) {
        std::printf("-- document %ld\n", i + 1);
        // Handlers are called directly with hand-built arguments; the first entry stands in for
        // the command name so that parameter positions match those of a typed line.
        int32_t r = DocHandle(s, {"dochandle"});
        // RunLines stops only on negative replies, so a positive one that must end the feed is
        // negated: 5 is returned as -5. Double leafing is let through.
        if (r != 0 && r != QX_DOUBLE_LEAFING)
            return r < 0 ? r : -r;
        if ((r = Codeline(s, {"codeline"})) < 0)
            return r;
        if ((r = Image(s, {"image"})) < 0)
            return r;
        // Both sides are required here, unlike in Save, which accepts either one alone.
        if (s.front == nullptr || s.rear == nullptr)
            return Refuse("image", std::string("the unit handed no ") + (s.front == nullptr ? "front" : "rear") +
                                       " image of the document");
        if ((r = Save(s, {"save", dir})) != 0)
            return r < 0 ? r : -r;
        if ((r = Free(s, {"free"})) != 0)
            return r;
    }
    return 0;
}

int32_t Format(Session &s, const Args &a) {
    // This check is what keeps Session::format to two values; SaveOne compares with "jpeg" alone
    // and writes a bitmap for anything else. A refused name leaves the former format in place.
    if (a.size() < 2 || (a[1] != "jpeg" && a[1] != "bmp"))
        return Refuse("format", "\"" + (a.size() > 1 ? a[1] : std::string()) +
                                    "\" is not written here: run, script and exec save jpeg or bmp; autorun also "
                                    "tiff");
    s.format = a[1];
    return 0;
}

int32_t Version(Session &, const Args &) {
    char text[128] = "";
    int32_t r = QXGetVersion(text, sizeof text);
    return Print("QXGetVersion", r, text);
}

// Declared ahead because kCommands points to Help, while Help itself walks kCommands.
int32_t Help(Session &, const Args &);

const char kModes[] =
    "  AppQxApi run --model M --documents N --out DIR [--format jpeg|bmp]\n"
    "  AppQxApi autorun --model M [--address HOST:PORT] --documents N --out DIR [--format jpeg|bmp|tiff]\n"
    "                   [--clearblack 0|1|2]      (--address: a QX120 IP unit, 130, or a NetPod unit, 30)\n"
    "  AppQxApi script FILE|-\n"
    "  AppQxApi exec COMMAND...\n"
    "  AppQxApi help | --help\n";

// Execute looks names up here and Help prints the usages in this order, so a new command needs
// just its handler and one row.
const Command kCommands[] = {
    {"connect", "connect MODEL", Connect},
    {"disconnect", "disconnect", Disconnect},
    {"identify", "identify", Identify},
    {"configuration", "configuration", Configuration},
    {"status", "status", Status},
    {"dochandle", "dochandle [CODELINE [SCANMODE [SIDE]]]", DocHandle},
    {"codeline", "codeline", Codeline},
    {"image", "image [SIDE]", Image},
    {"save", "save DIR [NAME]", Save},
    {"free", "free", Free},
    {"reset", "reset [TYPE]", Reset},
    {"feed", "feed N DIR", Feed},
    {"format", "format jpeg|bmp", Format},
    {"version", "version", Version},
    {"help", "help", Help},
};

int32_t Help(Session &, const Args &) {
    std::printf("usage:\n%s\ncommands of script and exec (one session):\n", kModes);
    for (const Command &c : kCommands)
        std::printf("  %s\n", c.usage);
    return 0;
}

// Splits on whitespace with no quoting, so a folder name containing a space can't be passed as one
// argument.
Args Split(const std::string &line) {
    Args words;
    std::istringstream in(line);
    std::string w;
    while (in >> w)
        words.push_back(w);
    return words;
}

// Runs one command line; blank lines and '#' comments do nothing.
int32_t Execute(Session &s, const std::string &line) {
    Args args = Split(line);
    // The emptiness test must come first, since the second test reads the first word. Words from
    // Split are never empty, so its first character exists.
    if (args.empty() || args[0][0] == '#')
        return 0;
    for (const Command &c : kCommands)
        if (args[0] == c.name)
            return c.run(s, args);
    std::fprintf(stderr, "unknown command: %s\n", args[0].c_str());
    // Negative, so a mistyped command ends the run instead of being skipped.
    return -1;
}

// Runs the lines in order on one session and stops at the first negative reply; positive replies
// don't stop it. The result is the process exit code: 0 when all lines ran, 1 when stopped.
int RunLines(const std::vector<std::string> &lines) {
    Session s;
    int32_t failed = 0;
    for (const std::string &line : lines) {
        int32_t r = Execute(s, line);
        if (r < 0) {
            failed = r;
            std::fprintf(stderr, "stopped at \"%s\"\n", line.c_str());
            break;
        }
    }
    // Whatever happened, the unit is let go.
    if (s.hConnect != QX_INVALID_CONNECTION && failed != 0)
        Disconnect(s, {});
    return failed == 0 ? 0 : 1;
}

// Exit code 2 marks a wrong command line, as distinct from the 1 of a run that was stopped.
int Usage() {
    std::fprintf(stderr, "usage:\n%s", kModes);
    return 2;
}

int Run(int argc, char **argv) {
    std::string model = "31", documents = "1", out = "out", format = "jpeg";
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Options come in pairs, so a last option without its value is refused before argv is read
        // past its end.
        if (i + 1 >= argc)
            return Usage();
        std::string v = argv[++i];
        if (a == "--model")
            model = v;
        else if (a == "--documents")
            documents = v;
        else if (a == "--out")
            out = v;
        else if (a == "--format")
            format = v;
        else
            return Usage();
    }
    // The options are turned into ordinary command lines, which Execute splits again at spaces.
    // The format comes first, so a bad one stops the run before any unit is connected.
    return RunLines({"format " + format, "connect " + model, "identify", "configuration",
                     "feed " + documents + " " + out, "disconnect"});
}

} // namespace

// AppQxApiAutoRun.cpp: N documents in one automatic run.
int AutoRun(int argc, char **argv);

int Main(int argc, char **argv) {
    if (argc < 2)
        return Usage();
    std::string mode = argv[1];
    if (mode == "run")
        return Run(argc, argv);
    if (mode == "autorun")
        return AutoRun(argc, argv);
    if (mode == "script") {
        if (argc != 3)
            return Usage();
        std::vector<std::string> lines;
        std::string line;
        if (std::string(argv[2]) == "-") {
            // All lines are collected before the first one runs, so commands typed on stdin take
            // effect only after end of input.
            while (std::getline(std::cin, line))
                lines.push_back(line);
        } else {
            std::ifstream in(argv[2]);
            if (!in) {
                std::fprintf(stderr, "cannot read %s\n", argv[2]);
                return 2;
            }
            while (std::getline(in, line))
                lines.push_back(line);
        }
        return RunLines(lines);
    }
    // Each remaining argument is one whole command line, which is why commands with parameters
    // need shell quotes. With none given, the list is empty and the result is 0.
    if (mode == "exec")
        return RunLines(std::vector<std::string>(argv + 2, argv + argc));
    // Help that was asked for goes to stdout with exit code 0, whereas Usage writes to stderr and
    // returns 2.
    if (mode == "help" || mode == "--help" || mode == "-h") {
        Session s;
        Help(s, {});
        return 0;
    }
    return Usage();
}

int main(int argc, char **argv) { return Main(argc, argv); }
