/*
 * Turns a script into console input with a character-driven state machine. Ordinary text gathers
 * in one buffer; at the line end sendScriptLine() types it and waitForPrompt() holds the script
 * until the board answers. Directives starting with ! change the state and take effect at their
 * own line end. Failures go through fail(), which reports them and picks the code run() returns.
 * params_, line_ and stopped_ belong to the current run, while cancel_ is shared with stop() on
 * another thread.
 */
#include "FwUscript.h"

#include <cstdio>

#include "FwRecords.h"

namespace fwdwl {

std::string UscriptErrorText(int code, int line) {
    const char *f;
    switch (code) {
    case kUscriptFile: f = "USCRIPT_FILE_ERROR at line %d"; break;
    case kUscriptSystem: f = "USCRIPT_SYSTEM_ERROR at line %d"; break;
    case kUscriptSerial: f = "USCRIPT_SERIAL_ERROR at line %d"; break;
    case kUscriptArg: f = "USCRIPT_ARG_NOT_DEFINED at line %d"; break;
    case kUscriptSyntax: f = "USCRIPT_SYNTAX_ERROR at line %d"; break;
    default: f = "USCRIPT_UNKOWN_ERROR at line %d"; break;
    }
    char buf[96];
    std::snprintf(buf, sizeof buf, f, line);
    return buf;
}

// A cancelled wait is remembered in stopped_ and reported to nobody. Other errors go to the
// message callback under number -1, which a script cannot use because its own message numbers
// start at 0. Codes below kUscriptSyntax come back as kUscriptUnknown.
int Uscript::fail(int code) {
    if (code == kPortCancelled || stopped_) {
        stopped_ = true;
        return kUscriptStopped;
    }
    if (params_ && params_->message) params_->message(-1, UscriptErrorText(code, line_));
    return code < kUscriptSyntax ? kUscriptUnknown : code;
}

// With an echo callback set, each character sent is followed by reading one back, so typing keeps
// step with the board; the character read is passed on, not compared. Without a callback the echo
// stays unread until waitForPrompt(). The closing CR's echo is left for that wait in both cases.
int Uscript::sendScriptLine(const std::string &text) {
    for (char c : text) {
        int r = port_.write(&c, 1);
        if (r < 0) return r;
        if (params_ && params_->echo) {
            char back;
            r = port_.readExact(&back, 1);
            if (r < 0) return r;
            params_->echo(back);
        }
    }
    const char cr = 13;
    int r = port_.write(&cr, 1);
    return r < 0 ? r : 0;
}

// Keeps a sliding window as long as the longest text and compares its tail with each candidate
// after every character. Waiting for ">> ", the input "ok>> " leaves ">> " in the window and
// matches. Returns 0 on a match, else the negative result of the read.
int Uscript::waitForPrompt(const std::vector<std::string> &texts) {
    size_t longest = 0, shortest = SIZE_MAX;
    for (const auto &t : texts) {
        longest = std::max(longest, t.size());
        shortest = std::min(shortest, t.size());
    }
    std::string kept;
    size_t count = 0;
    for (;;) {
        char c;
        int r = port_.readExact(&c, 1);
        if (r < 0) return r;
        if (params_ && params_->echo) params_->echo(c);
        kept += c;
        if (kept.size() > longest) kept.erase(0, kept.size() - longest);
        // No text can match before the shortest one has fully arrived.
        if (++count < shortest) continue;
        for (const auto &t : texts)
            if (kept.size() >= t.size() && kept.compare(kept.size() - t.size(), t.size(), t) == 0) return 0;
    }
}

// The empty script line sends just a CR, which serves as the key press. Needed after opening the
// port and again after a reset command, since both lead to the boot countdown before the prompt.
int Uscript::resetHandshake() {
    int r = waitForPrompt({"Hit any key"});
    if (r == 0) r = sendScriptLine("");
    if (r == 0) r = waitForPrompt({">> "});
    return r;
}

int Uscript::run(const ScriptParams &params, const std::string &scriptPath) {
    // Only borrowed for this call; each return path sets it back to null, and the helpers check
    // for null so they also work outside a run.
    params_ = &params;
    line_ = 1;
    // cancel_ is not cleared here, so a stop() made before the run still counts until rearm() is
    // called.
    stopped_ = false;
    std::string raw;
    if (!ReadFile(scriptPath, &raw) || raw.size() > kUscriptFileMax) {
        int e = fail(kUscriptFile);
        params_ = nullptr;
        return e;
    }
    // Read as text: CR LF is one line end.
    std::string text;
    // A lone CR is kept and later counts as a line end of its own.
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        text += raw[i];
    }
    // Set before opening, so that a stop can end the handshake as well.
    port_.watch(&cancel_);
    int err = 0;
    if (!port_.open(params.device, 115200, 0, 1)) {
        err = fail(kUscriptSerial);
    } else {
        int r = resetHandshake();
        if (r != 0) err = fail(r == kPortCancelled ? r : kUscriptSerial);
    }
    // Arguments past the 64th are out of reach: !64 is an undefined argument however many were
    // passed.
    const size_t argc = std::min<size_t>(params.args.size(), kUscriptMaxArgs);
    enum State { Initial, Comment, Pause, Message, Date } state = Initial;
    std::string buffer;
    long pause = -1;
    long messageNo = -1;
    size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t'; };
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    auto eol = [](char c) { return c == '\n' || c == '\r'; };
    // Characters beyond kUscriptLineMax are dropped without an error.
    auto append = [&](const std::string &s) {
        for (char c : s)
            if (buffer.size() < kUscriptLineMax) buffer += c;
    };
    // A run of a class starting at i; its length, capped.
    auto run = [&](auto pred) {
        size_t n = 0;
        while (i + n < text.size() && pred(text[i + n])) ++n;
        return n;
    };
    auto at = [&](const char *word) { return text.compare(i, std::char_traits<char>::length(word), word) == 0; };
    while (err == 0 && i < text.size()) {
        const char c = text[i];
        if (eol(c)) {
            ++i;
            switch (state) {
            case Initial:
                if (!buffer.empty()) {
                    int r = sendScriptLine(buffer);
                    // The whole line must be exactly "reset"; then the board restarts, and the
                    // countdown has to be answered before a prompt can appear.
                    if (r == 0) r = buffer == "reset" ? resetHandshake() : waitForPrompt({">> "});
                    if (r != 0) {
                        err = fail(r == kPortCancelled ? r : kUscriptSerial);
                        break;
                    }
                    buffer.clear();
                }
                break;
            case Comment: state = Initial; break;
            case Pause:
                // Still -1 when the directive had no number.
                if (pause < 0) {
                    err = fail(kUscriptSyntax);
                    break;
                }
                if (!cancel_.sleep(static_cast<int>(pause))) {
                    err = fail(kPortCancelled);
                    break;
                }
                state = Initial;
                break;
            case Message:
                if (messageNo < 0) {
                    err = fail(kUscriptSyntax);
                    break;
                }
                if (params.message) params.message(static_cast<int>(messageNo), buffer);
                buffer.clear();
                state = Initial;
                break;
            case Date: {
                std::time_t t = params.now ? params.now() : std::time(nullptr);
                std::tm tm{};
                gmtime_r(&t, &tm);
                // The year is sent as an offset from 2000, and earlier clocks give 00. In UTC, 5
                // March 2024 14:07 becomes "date 0305140724".
                const int year = tm.tm_year + 1900 >= 2000 ? tm.tm_year + 1900 - 2000 : 0;
                char d[64];
                std::snprintf(d, sizeof d, "date %02d%02d%02d%02d%02d", tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                              tm.tm_min, year);
                buffer = d;
                int r = sendScriptLine(buffer);
                if (r != 0) {
                    err = fail(r == kPortCancelled ? r : kUscriptSerial);
                    break;
                }
                buffer.clear();
                state = Initial;
                break;
            }
            }
            // Advances only after the line succeeded, so a report names the script line that
            // failed.
            if (err == 0) ++line_;
            continue;
        }
        switch (state) {
        case Comment: ++i; break;
        case Pause: {
            size_t n = run(digit);
            // One number per pause, with nothing else around it. Nine digits at most keep the
            // value within int for the later cast.
            if (n == 0 || pause >= 0 || n > 9) {
                err = fail(kUscriptSyntax);
                break;
            }
            pause = std::stol(text.substr(i, n));
            i += n;
            break;
        }
        case Message: {
            size_t n = run(digit);
            if (n > 0) {
                if (n > 9) {
                    err = fail(kUscriptSyntax);
                    break;
                }
                messageNo = std::stol(text.substr(i, n));
                i += n;
            } else if (messageNo < 0) {
                // The number must come before the text. "!MESSAGE 3 Insert card" gives number 3
                // and the text " Insert card", with its leading blank.
                err = fail(kUscriptSyntax);
            } else {
                append(std::string(1, c));
                ++i;
            }
            break;
        }
        case Date: {
            size_t n = run(blank);
            if (n == 0) {
                err = fail(kUscriptSyntax);
                break;
            }
            i += n;
            break;
        }
        case Initial: {
            // A run of blanks and tabs shrinks to one space.
            size_t n = run(blank);
            if (n > 0) {
                if (n > kUscriptTokenMax) {
                    err = fail(kUscriptSyntax);
                    break;
                }
                append(" ");
                i += n;
                break;
            }
            if (c == '!') {
                // Longest match: the keywords with their blanks, then "!n".
                auto keywordWithBlanks = [&](const char *word) -> size_t {
                    if (!at(word)) return 0;
                    size_t len = std::char_traits<char>::length(word), b = 0;
                    while (i + len + b < text.size() && blank(text[i + len + b])) ++b;
                    return b ? len + b : 0;
                };
                // Without a blank after it the keyword does not count: "!PAUSE5" falls through to
                // the argument case and fails there for want of a digit.
                if (size_t n1 = keywordWithBlanks("!PAUSE")) {
                    if (n1 > kUscriptTokenMax) {
                        err = fail(kUscriptSyntax);
                        break;
                    }
                    pause = -1;
                    state = Pause;
                    i += n1;
                    break;
                }
                if (size_t n2 = keywordWithBlanks("!MESSAGE")) {
                    if (n2 > kUscriptTokenMax) {
                        err = fail(kUscriptSyntax);
                        break;
                    }
                    messageNo = -1;
                    buffer.clear();
                    state = Message;
                    i += n2;
                    break;
                }
                if (at("!DATE")) {
                    state = Date;
                    i += 5;
                    break;
                }
                ++i;
                // Takes all the digits, so !12 is argument 12, not argument 1 followed by a 2.
                // Counting starts at 0.
                size_t d = run(digit);
                if (d == 0) {
                    err = fail(kUscriptSyntax);
                    break;
                }
                // Large numbers cannot name an argument.
                const long n3 = d > 9 ? -1 : std::stol(text.substr(i, d));
                i += d;
                if (n3 < 0 || static_cast<size_t>(n3) >= argc) {
                    err = fail(kUscriptArg);
                    break;
                }
                // The argument goes straight into the buffer and is not scanned again, so a ! or
                // // inside it is sent as plain text.
                append(params.args[static_cast<size_t>(n3)].substr(0, kUscriptArgChars));
                break;
            }
            if (at("//")) {
                state = Comment;
                i += 2;
                break;
            }
            append(std::string(1, c));
            ++i;
            break;
        }
        }
    }
    // A directive or comment needs its line end; a script that stops right after "!PAUSE 5" is a
    // syntax error.
    if (err == 0 && state != Initial) err = fail(kUscriptSyntax);
    // A stop that arrives after the last wait still turns a successful run into a stopped one.
    if (stopped_ || (err == 0 && cancel_.isSet())) {
        // The board is left at its prompt, not in the middle of a command.
        port_.writeUnwatched(3);
        err = kUscriptStopped;
    }
    port_.close();
    params_ = nullptr;
    return err;
}

} // namespace fwdwl
