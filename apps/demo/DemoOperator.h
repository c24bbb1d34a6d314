// Everything the demo asks of or tells the operator: boxes, questions,
// beeps, file and number prompts, the status dialog.  The program shows
// them with Qt widgets; tests answer from a script.  The same object serves
// the kit's own boxes (QxSetOperatorPrompt), so no library shows one.
#pragma once

#include <cstdint>
#include <string>

class QPrinter;

namespace qxw31 {

struct DemoSettings;

// What the "Peripheral Status" dialog shows; the control ids are the
// dialog's ("c1115" and so on).
struct PeripheralStatusView {
    int dialogId = 127;         // 127 plain, 324 ultrasonic sensor, 327 ink detector
    std::string senseText;      // c1115
    std::string sensorText;     // c1116
    std::string ultrasonicText; // c1117 (dialog 324)
    std::string inkText;        // c1020 (dialog 327)
    bool drawerShown = false;   // c1021 and c1129
    std::string drawerText;     // c1129
};

class DemoOperator {
public:
    virtual ~DemoOperator() = default;
    // A message box; type takes the MB_ flags of QxWin.h, the answer is
    // IDOK, IDCANCEL, IDYES or IDNO.  Any thread; a worker waits for the
    // operator's answer.
    virtual int box(const std::string &text, const std::string &caption, unsigned type) = 0;
    virtual void beep(int hertz, int milliseconds) = 0;
    // A number in [minimum, maximum]; -1 when cancelled.
    virtual int askNumber(const std::string &title, const std::string &label, int minimum, int maximum,
                          int start) = 0;
    // A file to open or save; empty when cancelled.
    virtual std::string openFileName(const std::string &title) = 0;
    virtual std::string saveFileName(const std::string &title) = 0;
    // Sets the printer up; false when the operator cancels.
    virtual bool setUpPrinter(QPrinter &printer) = 0;
    virtual void peripheralStatus(const PeripheralStatusView &view) = 0;
    virtual void showText(const std::string &title, const std::string &path) = 0;
    virtual void about() = 0;
    // The "Document Handle" dialog over the settings (unitConfig: the
    // identify's configuration bytes); 1 on OK, 0 on Cancel.
    virtual int documentHandle(DemoSettings &s, const uint8_t *unitConfig, const std::string &lastCodeline) = 0;
    // Dialog 306 "Release Document" over the second-pass settings; 1 when
    // it ends.
    virtual int releaseDocument(DemoSettings &, const uint8_t *) { return 1; }
    // Dialog 147 "Read Single image": 1 on OK (SingleColour stored), 2 on
    // Cancel.
    virtual int singleColour(DemoSettings &) { return 1; }
    // Dialog 142 "Input data": the filter value, the threshold in
    // threshold; -1 when cancelled.
    // Dialog 322 "Input data": a brightness (0) or contrast (1) value.
    virtual int imageValue(int) { return 0; }
    // Dialog 313: the cut window into the settings.
    virtual void cutWindow(DemoSettings &) {}
    virtual int thresholdInput(int16_t &threshold) {
        threshold = 8;
        return 450;
    }
};

// Makes op answer the kit's own operator prompts; nullptr removes it.
void InstallOperatorPrompt(DemoOperator *op);

}  // namespace qxw31
