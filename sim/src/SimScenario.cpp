/*
 * Turns scenario text, one directive per line, into the settings and the document list that a
 * simulated unit runs from. Each line is split into words; the first picks the directive and the
 * others go one by one to an option parser, which stores a value or explains the refusal. Document
 * seeds, and the codelines made from them, are settled only after the last line. One bad word
 * refuses the whole text, with its line number. Without a scenario file, the environment can still
 * ask for a plain run of identical documents.
 */
#include "SimScenario.h"
#include "SimMicroHoles.h"
#include "SimOcrDocs.h"

#include <cstring>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qxsim {
namespace {

// Splits a line into words; "..." keeps blanks (codelines have them).
bool words(const std::string &line, std::vector<std::string> &out, std::string &error) {
    out.clear();
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        // A # starts a comment only where a word would begin; inside a word, as in a#b, it is an
        // ordinary character.
        if (i >= line.size() || line[i] == '#') break;
        std::string w;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') {
            if (line[i] == '"') {
                // Quotes may open in the middle of a word and are dropped, so codeline="12 34"
                // becomes the single word codeline=12 34. There is no escape, so a value cannot
                // hold a quote itself.
                size_t end = line.find('"', i + 1);
                if (end == std::string::npos) {
                    error = "unclosed quote";
                    return false;
                }
                w += line.substr(i + 1, end - i - 1);
                i = end + 1;
            } else {
                w += line[i++];
            }
        }
        // A pair of quotes with nothing between them still counts as a word, an empty one.
        out.push_back(w);
    }
    return true;
}

bool number(const std::string &text, long lo, long hi, long &value) {
    if (text.empty()) return false;
    // strtol clamps on overflow and reports it only through errno, which must be cleared first.
    // Where long has 32 bits the clamped value equals the upper limit of the seed directive, so
    // the range check alone would let 99999999999 through.
    errno = 0;
    char *end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    // The value is written only on success, so callers may try one key after another with the same
    // variable.
    if (errno || *end || v < lo || v > hi) return false;
    value = v;
    return true;
}

bool hexByte(const std::string &text, long &value) {
    // Both characters are checked because strtol by itself would also take a sign or a leading
    // blank, such as "+f".
    if (text.size() != 2 || !std::isxdigit(static_cast<unsigned char>(text[0])) ||
        !std::isxdigit(static_cast<unsigned char>(text[1])))
        return false;
    value = std::strtol(text.c_str(), nullptr, 16);
    return true;
}

bool real(const std::string &text, double lo, double hi, double &value) {
    if (text.empty()) return false;
    char *end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    // Written as a negated "inside the range" so that "nan", which strtod accepts, is refused too:
    // its comparisons are both false.
    if (*end || !(v >= lo && v <= hi)) return false;
    value = v;
    return true;
}

// One document option ("jam", "busy=3" ...).
bool option(const std::string &w, DocumentSpec &d, std::string &error) {
    // Only the first = separates key and value; later ones stay in the value.
    size_t eq = w.find('=');
    std::string key = w.substr(0, eq), val = eq == std::string::npos ? "" : w.substr(eq + 1);
    // Kept apart from an empty value, so that "jam=" is refused while "jam" is accepted.
    bool hasVal = eq != std::string::npos;
    long n = 0;
    bool microHole = false;
    // The last argument reports whether the word belongs to this helper, the result whether its
    // value was good. A word it claims ends here either way and never reaches the chain below.
    const bool microHoleOk = microHoleOption(key, val, hasVal, d, microHole);
    if (microHole) {
        if (!microHoleOk) error = "bad option '" + w + "'";
        return microHoleOk;
    }
    if (key == "micr-calibration" && !hasVal) {
        d.micrCalibration = true;
        return true;
    }
    if (key == "micr-time-sample" && !hasVal) {
        d.micrTimeSample = true;
        return true;
    }
    bool optical = false;
    const bool opticalOk = opticalCodelineOption(key, val, hasVal, d, optical);
    if (optical) {
        if (!opticalOk) error = "bad option '" + w + "'";
        return opticalOk;
    }
    // Each condition in this chain also checks the value. A known key with a bad value therefore
    // matches nothing and ends in the last branch: busy=0 misses the range 1 to 1000 and is
    // reported as a bad option.
    if (key == "e13b" && !hasVal) d.font = qxmicr::MicrFont::E13B;
    else if (key == "cmc7" && !hasVal) d.font = qxmicr::MicrFont::CMC7;
    else if (key == "codeline" && hasVal) {
        // Not checked against the font yet, because e13b or cmc7 may still follow on the same
        // line; parseScenario does that after the last option.
        d.codeline = val;
        d.codelineGiven = true;
    } else if (key == "skew" && hasVal && real(val, -10.0, 10.0, d.skewDegrees)) {
    } else if (key == "noise" && hasVal && number(val, 0, 100, n)) d.noise = static_cast<int>(n);
    else if (key == "background" && !hasVal) d.background = true;
    else if (key == "lines" && hasVal && number(val, 300, 6000, n)) d.lines = static_cast<int>(n);
    else if (key == "no-ink" && !hasVal) d.ink = false;
    else if (key == "jam" && !hasVal) d.jam = true;
    else if (key == "double-feed" && !hasVal) d.doubleFeed = true;
    else if (key == "busy" && hasVal && number(val, 1, 1000, n)) d.busyPolls = static_cast<int>(n);
    else if (key == "not-ready" && hasVal && number(val, 1, 1000, n)) d.notReadyPolls = static_cast<int>(n);
    else if (key == "stall" && val == "status") d.stall = 1;
    else if (key == "stall" && val == "data") d.stall = 2;
    else if (key == "unplug" && !hasVal) d.unplugMs = 0;
    else if (key == "unplug" && hasVal && number(val, 1, 600000, n)) d.unplugMs = static_cast<int>(n);
    else if (key == "garbage" && !hasVal) d.garbage = true;
    else if (key == "hole" && !hasVal) d.holeCheck = 1;
    else if (key == "no-hole" && !hasVal) d.holeCheck = 2;
    else if (key == "lost" && !hasVal) d.lost = true;
    else if (key == "reject" && hasVal && number(val, 1, 256, n)) d.rejectAt = static_cast<int>(n);
    else {
        error = "bad option '" + w + "'";
        return false;
    }
    return true;
}

}  // namespace

Scenario cleanScenario(int n, uint32_t seed) {
    Scenario s;
    s.seed = seed;
    for (int i = 0; i < n; ++i) {
        DocumentSpec d;
        // The same formula as at the end of parseScenario, so a text with the same seed and count
        // gives the same document seeds. With seed 1 they run 1000004, 1000005 and so on; unsigned
        // arithmetic wraps for large seeds.
        d.seed = seed * 1000003u + static_cast<uint32_t>(i) + 1u;
        s.documents.push_back(d);
    }
    return s;
}

namespace {

bool qx170Option(const std::string &w, Qx170Setup &q, std::string &why) {
    // Matches the key at the start of the word and hands back the rest. Text beyond max is cut
    // off, so an overlong product name is shortened and still accepted.
    auto value = [&](const char *key, std::string &out, size_t max) {
        const size_t k = std::strlen(key);
        if (w.compare(0, k, key) != 0) return false;
        out = w.substr(k);
        if (out.size() > max) out.resize(max);
        return true;
    };
    std::string cfg;
    if (value("product=", q.product, 8) || value("firmware=", q.firmware, 8) || value("serial=", q.serial, 12) ||
        value("optical=", q.optical, 64))
        return true;
    if (value("cfg=", cfg, 8)) {
        // The digits are checked before the conversion because stoul throws on text it cannot
        // convert.
        if (cfg.size() != 8 || cfg.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            why = "cfg wants 8 hex digits";
            return false;
        }
        // Two digits per byte, in reading order: for cfg=0A1B2C3D, i = 1 takes characters 2 and 3
        // and stores 0x1B.
        for (int i = 0; i < 4; ++i) q.cfg[i] = static_cast<uint8_t>(std::stoul(cfg.substr(2 * i, 2), nullptr, 16));
        return true;
    }
    // The assignment yields true, which doubles as the "option accepted" result. The numeric
    // options below do the same with a comma.
    if (w == "pocket-full") return q.pocketFull = true;
    if (w == "reset-lost") return q.resetLost = true;
    if (w == "short-read") return q.shortRead = true;
    if (w == "badge-empty") return q.badgeEmpty = true;
    if (w == "badge-never") return q.badgeNever = true;
    long n = 0;
    std::string num;
    if (value("badge-polls=", num, 6) && number(num, 0, 100000, n)) return q.badgePolls = static_cast<int>(n), true;
    if (value("belt=", num, 7) && number(num, 0, 1000000, n)) return q.belt = static_cast<int>(n), true;
    if (value("nak=", num, 6) && number(num, 1, 100000, n)) return q.nakRecord = static_cast<int>(n), true;
    why = "bad qx170 option '" + w + "'";
    return false;
}

bool qx31Option(const std::string &w, Qx31Setup &q, std::string &why) {
    auto value = [&](const char *key, std::string &out, size_t max) {
        const size_t k = std::strlen(key);
        if (w.compare(0, k, key) != 0) return false;
        out = w.substr(k);
        // Unlike its qx170 counterpart, this one refuses an overlong value instead of cutting it.
        // The field has been overwritten by then, which does no harm because the refusal discards
        // the whole scenario.
        return out.size() <= max;
    };
    std::string num;
    long n = 0;
    if (value("firmware=", q.firmware, 8) || value("inkjet=", q.inkJet, 12) ||
        value("new-firmware=", q.newFirmware, 8) || value("new-inkjet=", q.newInkJet, 12))
        return true;
    if (w == "restart=never") return q.restartNever = true;
    if (value("restart=", num, 7) && number(num, 0, 600000, n)) return q.restartMs = static_cast<int>(n), true;
    if (value("refuse=", num, 7) && number(num, 1, 1000000, n)) return q.refuseRecord = static_cast<int>(n), true;
    why = "bad qx31 option '" + w + "'";
    return false;
}

}  // namespace

bool parseScenario(const std::string &text, Scenario &out, std::string &error) {
    // Everything is collected in a local scenario, so the caller's object stays untouched when a
    // line is refused.
    Scenario s;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    std::vector<std::string> w;
    // Returns false so that a caller can report and leave in one statement. Blank and comment
    // lines are counted too, so the number matches what an editor shows.
    auto bad = [&](const std::string &why) {
        error = "scenario line " + std::to_string(lineNo) + ": " + why;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        // getline splits at the line feed only, and files are read in binary mode, so text with
        // Windows line ends still carries a carriage return that would stick to the last word.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::string why;
        if (!words(line, w, why)) return bad(why);
        if (w.empty()) continue;
        const std::string &cmd = w[0];
        long n = 0;
        if (cmd == "seed") {
            if (w.size() != 2 || !number(w[1], 0, 0x7FFFFFFF, n)) return bad("seed wants one number");
            s.seed = static_cast<uint32_t>(n);
        } else if (cmd == "unit") {
            // Options apply from left to right, so of "grey colour" the last one wins. A value
            // that is too long or out of range falls through to the final refusal.
            for (size_t i = 1; i < w.size(); ++i) {
                if (w[i] == "grey") s.kind = UnitKind::Grey;
                else if (w[i] == "uv") s.kind = UnitKind::GreyUv;
                else if (w[i] == "colour") s.kind = UnitKind::Colour;
                else if (w[i] == "kernel-only") s.winUsb = false;
                else if (w[i] == "winusb-only") s.kernelDriver = false;
                else if (w[i] == "common-class") s.commonClass = true;
                else if (w[i].rfind("badge=", 0) == 0 && w[i].size() <= 6 + 200) s.badge = w[i].substr(6);
                else if (w[i].rfind("vendor=", 0) == 0 && w[i].size() <= 7 + 15) s.vendor = w[i].substr(7);
                else if (w[i].rfind("firmware=", 0) == 0 && w[i].size() <= 9 + 5) s.firmware = w[i].substr(9);
                else if (w[i].rfind("config=", 0) == 0 && w[i].size() == 7 + 8) {
                    // Cleared first so that a repeated config= replaces the earlier bytes instead
                    // of adding four more.
                    s.config.clear();
                    for (size_t k = 0; k < 4; ++k) {
                        long v = 0;
                        // A wrong digit gets this message; a wrong length has already failed the
                        // condition above and is reported as a bad unit option.
                        if (!hexByte(w[i].substr(7 + 2 * k, 2), v)) return bad("config wants 8 hex digits");
                        s.config.push_back(static_cast<uint8_t>(v));
                    }
                } else if (w[i] == "separated") s.separatedCodeline = true;
                else if (w[i] == "restarted") s.restarted = true;
                else if (w[i] == "badge-wait") s.badgeWait = true;
                else if (w[i] == "identify-d") s.identifyD = true;
                else if (w[i].rfind("firmware-refuse=", 0) == 0 && number(w[i].substr(16), 0, 100, n)) s.firmwareRefusals = static_cast<int>(n);
                else if (w[i].rfind("pocket1=", 0) == 0 && number(w[i].substr(8), 1, kMaxDocuments, n))
                    s.pocketCapacity[0] = static_cast<int>(n);
                else if (w[i].rfind("pocket2=", 0) == 0 && number(w[i].substr(8), 1, kMaxDocuments, n))
                    s.pocketCapacity[1] = static_cast<int>(n);
                else if (w[i].rfind("sort-late=", 0) == 0 && number(w[i].substr(10), 1, 600000, n))
                    s.sortLateMs = static_cast<int>(n);
                else if (w[i].rfind("product=", 0) == 0 && w[i].size() > 8 && w[i].size() <= 8 + 10)
                    s.product = w[i].substr(8);
                else return bad("bad unit option '" + w[i] + "'");
            }
        } else if (cmd == "qx31") {
            for (size_t i = 1; i < w.size(); ++i)
                if (!qx31Option(w[i], s.qx31, why)) return bad(why);
        } else if (cmd == "qx170") {
            for (size_t i = 1; i < w.size(); ++i)
                if (!qx170Option(w[i], s.qx170, why)) return bad(why);
        } else if (cmd == "document" || cmd == "documents") {
            size_t first = 1;
            long count = 1;
            if (cmd == "documents") {
                if (w.size() < 2 || !number(w[1], 0, kMaxDocuments, count)) return bad("documents wants a count");
                // Skips the count, so the options start one word later. A count of 0 is allowed:
                // the options are still checked, but no document is added.
                first = 2;
            }
            DocumentSpec d;
            for (size_t i = first; i < w.size(); ++i)
                if (!option(w[i], d, why)) return bad(why);
            // Runs once all options are known, since the permitted characters depend on the font
            // or the optical kind. A codeline that was not given is not checked.
            if (d.codelineGiven && (isOpticalDocument(d) ? !isValidOpticalCodeline(d, d.codeline)
                                                         : !qxmicr::IsValidCodeline(d.font, d.codeline)))
                return bad("codeline has characters outside the font");
            // The limit covers the sum over all document lines, not each line alone.
            if (s.documents.size() + static_cast<size_t>(count) > kMaxDocuments) return bad("too many documents");
            for (long i = 0; i < count; ++i) {
                DocumentSpec c = d;
                c.seed = 0;  // numbered below
                s.documents.push_back(c);
            }
        } else if (cmd == "cis") {
            for (size_t i = 1; i < w.size(); ++i) {
                long ms = 0;
                auto pixel = [&](const char *key, int &dest) {
                    const size_t k = std::strlen(key);
                    // The range matches the 1296 sensor pixels of a scan line, numbered from 0.
                    if (w[i].compare(0, k, key) != 0 || !number(w[i].substr(k), 0, 1295, ms)) return false;
                    dest = static_cast<int>(ms);
                    return true;
                };
                if (w[i] == "no-return") s.cis.noReturn = true;
                else if (pixel("dead=", s.cis.dead) || pixel("saturated=", s.cis.saturated) ||
                         pixel("zero-dark=", s.cis.zeroDark)) {
                } else if (w[i] == "weak-lamp") s.cis.weakLamp = true;
                else if (w[i] == "offset-unreachable") s.cis.offsetUnreachable = true;
                else if (w[i] == "steep") s.cis.steep = true;
                else if (parseCisOption(w[i], s.cis)) {}
                else if (w[i].rfind("nak=", 0) == 0 && number(w[i].substr(4), 1, 100000, ms))
                    s.cis.nak = static_cast<int>(ms);
                else if (w[i].rfind("dark=", 0) == 0 && number(w[i].substr(5), 0, 100, ms))
                    s.cis.darkAt128 = static_cast<int>(ms);
                else if (w[i].rfind("return=", 0) == 0 && number(w[i].substr(7), 1, 600000, ms))
                    s.cis.returnMs = static_cast<int>(ms);
                else return bad("bad cis option '" + w[i] + "'");
            }
        } else if (cmd == "inkdetector" || cmd == "ultrasonic") {
            // Both directives share this loop; the directive's name decides which parser sees the
            // words.
            for (size_t i = 1; i < w.size(); ++i)
                if (!(cmd == "ultrasonic" ? parseUltrasonicOption(w[i], s.ultrasonic, why)
                                          : parseInkDetectorOption(w[i], s.inkDetector, why)))
                    return bad(why);
        } else if (cmd == "empty") {
            // The feeder runs empty after the last document anyway.
        } else {
            return bad("unknown directive '" + cmd + "'");
        }
    }
    // Seeds follow the position in the finished list, so a seed directive works even after the
    // document lines, and inserting a document changes the seeds of those behind it.
    for (size_t i = 0; i < s.documents.size(); ++i)
        s.documents[i].seed = s.seed * 1000003u + static_cast<uint32_t>(i) + 1u;
    // An optical codeline made from the seed is fixed here, so that the
    // manifest gives the text printed.
    for (DocumentSpec &d : s.documents)
        if (isOpticalDocument(d) && !d.codelineGiven) {
            // Needs the seed assigned just above, so this loop cannot move before the numbering.
            d.codeline = makeOpticalCodeline(d);
            d.codelineGiven = true;
        }
    out = std::move(s);
    return true;
}

bool scenarioFromEnvironment(Scenario &out, std::string &error) {
    // A scenario file takes precedence: when this variable is set, the document count below is not
    // looked at, even if the file turns out to be unreadable.
    const char *file = std::getenv("QX_SIMULATOR_SCENARIO");
    if (file && *file) {
        std::ifstream f(file, std::ios::binary);
        if (!f) {
            error = std::string("scenario file cannot be read: ") + file;
            return false;
        }
        std::string text;
        // One byte more than the limit is requested, so an oversized file shows itself without
        // being read to its end.
        text.resize(kMaxScenarioBytes + 1);
        f.read(text.data(), static_cast<std::streamsize>(text.size()));
        // A file shorter than the buffer puts the stream in a failed state, which is expected
        // here; gcount tells how many bytes really arrived.
        text.resize(static_cast<size_t>(f.gcount()));
        if (text.size() > kMaxScenarioBytes) {
            error = "scenario file too large";
            return false;
        }
        return parseScenario(text, out, error);
    }
    const char *docs = std::getenv("QX_SIMULATOR_DOCUMENTS");
    long n = kDefaultDocuments;
    // An unset or empty variable keeps the default count. 0 is valid and gives an empty feeder.
    if (docs && *docs && !number(docs, 0, kMaxDocuments, n)) {
        error = std::string("QX_SIMULATOR_DOCUMENTS is not a count: ") + docs;
        return false;
    }
    out = cleanScenario(static_cast<int>(n));
    return true;
}

}  // namespace qxsim
