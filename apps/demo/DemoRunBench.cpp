// Host time per document of the demo's automatic run (View Image on, both
// images saved as JPEG, the codeline file written) against the kit's own
// command-line run, "AppQxApi autorun", on the same simulated QX31 and the
// same number of cheques, in one program run.
//
//   qxw31_run_bench [documents] [AppQxApi path]
//
// Prints wall and CPU time per document of each and their ratio; each is
// the cost of N + 1 documents less that of one, so program and unit starts
// do not count.
#include "DemoFrame.h"
#include "DemoOperator.h"
#include "QxPort.h"

#include <QApplication>
#include <QPrinter>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Answers every box with OK and the "Document Handle" dialog with OK.
class QuietOperator : public qxw31::DemoOperator {
public:
    int boxes = 0;
    int box(const std::string &text, const std::string &, unsigned) override {
        ++boxes;
        std::fprintf(stderr, "box: %s\n", text.c_str());
        return 1;
    }
    void beep(int, int) override {}
    int askNumber(const std::string &, const std::string &, int, int, int) override { return -1; }
    std::string openFileName(const std::string &) override { return {}; }
    std::string saveFileName(const std::string &) override { return {}; }
    bool setUpPrinter(QPrinter &) override { return false; }
    void peripheralStatus(const qxw31::PeripheralStatusView &) override {}
    void showText(const std::string &, const std::string &) override {}
    void about() override {}
    int documentHandle(qxw31::DemoSettings &, const uint8_t *, const std::string &) override { return 1; }
};

double Seconds(const timespec &t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9; }

double Now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return Seconds(t);
}

double ChildrenCpu() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Figures {
    double wall = 0, cpu = 0;
};

}  // namespace

int main(int argc, char **argv) {
    const int documents = argc > 1 ? std::atoi(argv[1]) : 20;
    const std::filesystem::path self = std::filesystem::canonical("/proc/self/exe").parent_path();
    const std::string appQxApi = argc > 2 ? argv[2] : (self / ".." / "bin" / "AppQxApi").string();
    if (documents < 1 || documents > 1000 || access(appQxApi.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "usage: qxw31_run_bench [documents 1..1000] [AppQxApi path]\n");
        return 2;
    }
    const std::filesystem::path work =
        std::filesystem::temp_directory_path() / ("qxw31-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(work / "demo");
    std::filesystem::create_directories(work / "kit");
    setenv("QX_SIMULATOR", "QX31", 1);
    unsetenv("QX_SIMULATOR_SCENARIO");
    if (!std::getenv("DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);

    // The kit's own run, in a child of its own: the cost of one document
    // taken from the cost of N, so that neither start counts.
    auto kitRun = [&](int count, Figures &f) {
        const double wall0 = Now(CLOCK_MONOTONIC), cpu0 = ChildrenCpu();
        const pid_t child = fork();
        if (child == 0) {
            if (!freopen("/dev/null", "w", stdout))
                _exit(127);
            setenv("QX_SIMULATOR_DOCUMENTS", std::to_string(count).c_str(), 1);
            const std::string out = (work / "kit").string(), number = std::to_string(count);
            execl(appQxApi.c_str(), appQxApi.c_str(), "autorun", "--model", "31", "--documents", number.c_str(),
                  "--out", out.c_str(), "--format", "jpeg", static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        f.wall = Now(CLOCK_MONOTONIC) - wall0;
        f.cpu = ChildrenCpu() - cpu0;
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    Figures kitOne, kitAll;
    if (!kitRun(1, kitOne) || !kitRun(documents + 1, kitAll)) {
        std::fprintf(stderr, "AppQxApi autorun failed\n");
        return 1;
    }
    const Figures kit{kitAll.wall - kitOne.wall, kitAll.cpu - kitOne.cpu};

    // The demo: "Manual" with View Image on, MICR, both images as JPEG.
    int qtArgc = 1;
    char name[] = "qxw31_run_bench";
    char *qtArgv[] = {name, nullptr};
    QApplication app(qtArgc, qtArgv);
    std::unique_ptr<qxw31::QxPort> port = qxw31::MakeKitPort();
    QuietOperator op;
    qxw31::DemoState st;
    qxw31::SetDefaults(st.settings);
    st.programFolder = (work / "demo").string() + "/";
    qxw31::DemoSettings &s = st.settings;
    s.ReadOptions = 0x01;
    s.MicrCodelineType = 1;
    s.ScanMode = 5;
    s.Side = 'X';
    s.Sorter = 1;
    s.NumDocument = static_cast<uint16_t>(documents);
    s.SaveImage = 6;
    s.FileFormat = 10;
    s.JpegQuality = 60;
    s.ClearBlack = 1;
    s.SaveCodelineFile = 1;
    s.FrontPrintMode = 0;
    s.DocumentCounter = 0;
    st.viewImage = 1;
    setenv("QX_SIMULATOR_DOCUMENTS", std::to_string(documents + 2).c_str(), 1);
    qxw31::DemoContext c{*port, op, st};
    qxw31::DemoFrame frame(c);
    frame.resize(1000, 760);
    frame.show();
    QCoreApplication::processEvents();
    // One document, then N more: the difference is N documents' cost.
    auto demoRun = [&](int count, Figures &f) {
        s.NumDocument = static_cast<uint16_t>(count);
        const double wall0 = Now(CLOCK_MONOTONIC), cpu0 = Now(CLOCK_PROCESS_CPUTIME_ID);
        frame.frameCommand(40005);
        f.wall = Now(CLOCK_MONOTONIC) - wall0;
        f.cpu = Now(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    };
    Figures demoOne, demoAll;
    demoRun(1, demoOne);
    demoRun(documents + 1, demoAll);
    const Figures demo{demoAll.wall - demoOne.wall, demoAll.cpu - demoOne.cpu};
    const int shown = static_cast<int>(s.DocumentCounter);
    std::filesystem::remove_all(work);
    if (op.boxes != 0 || shown != documents + 2) {
        std::fprintf(stderr, "the demo's run stopped early (%d documents)\n", shown);
        return 1;
    }

    const double n = documents;
    std::printf("documents                 %d\n", documents);
    std::printf("AppQxApi autorun          wall %8.2f ms/doc   cpu %8.2f ms/doc\n", 1e3 * kit.wall / n,
                1e3 * kit.cpu / n);
    std::printf("Qxw31 Manual, View Image  wall %8.2f ms/doc   cpu %8.2f ms/doc\n", 1e3 * demo.wall / n,
                1e3 * demo.cpu / n);
    std::printf("ratio demo / kit          wall %8.2f          cpu %8.2f\n", demo.wall / kit.wall,
                demo.cpu / kit.cpu);
    return 0;
}
