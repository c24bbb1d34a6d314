// The uscript interpreter against a u-boot console on a pty.
#include <gtest/gtest.h>

#include "FwUscript.h"
#include "FwTestSupport.h"
#include "PtyBoard.h"

using namespace fwdwl;

namespace {

// What one script run left behind: the interpreter's result, the lines the board received, and the
// messages with their codes.
struct ScriptRun {
    int result;
    std::vector<std::string> commands;
    std::vector<std::pair<int, std::string>> messages;
};

// Waits for the board to have taken `commands` lines (the last line of a
// script may still be on its way when the interpreter returns).
ScriptRun RunScript(const std::string &script, std::vector<std::string> args, size_t commands, bool echo = false) {
    fwtest::Scratch s;
    fwtest::PtyBoard board;
    fwtest::KirkwoodConfig c;
    c.uartBoot = false;
    board.startKirkwood(c);
    ScriptRun out;
    ScriptParams p;
    p.port = 3;
    p.device = board.device();
    p.args = std::move(args);
    std::string console;
    if (echo) p.echo = [&](char ch) { console += ch; };
    p.message = [&](int code, const std::string &text) { out.messages.emplace_back(code, text); };
    // 5 March 2024, 14:07 UTC.
    p.now = [] { return std::time_t(1709647620); };
    Uscript u;
    // An empty script text stands for a file that doesn't exist, since its path is never written.
    // A case for a script file that is present but empty can't be expressed this way.
    out.result = u.run(p, script.empty() ? s.path("missing.txt") : s.write("script.txt", script));
    board.waitCommands(commands);
    out.commands = board.commands();
    if (echo) {
        EXPECT_NE(console.find("Hit any key"), std::string::npos);
    }
    return out;
}

} // namespace

TEST(FwUscript, TheLanguageCases) {
    using Msgs = std::vector<std::pair<int, std::string>>;
    struct Case {
        const char *name;
        std::string script;
        std::vector<std::string> args;
        int result;
        std::vector<std::string> commands;   // after the handshake's empty line
        Msgs messages;
    } cases[] = {
        {"arguments", "setenv ipaddr !0\r\nsaveenv\r\n", {"10.0.0.5"}, 0, {"setenv ipaddr 10.0.0.5", "saveenv"}, {}},
        {"blank runs", "  a   b\n", {}, 0, {" a b"}, {}},
        {"reset", "reset\nprintenv\n", {}, 0, {"reset", "printenv"}, {}},
        {"pause", "!PAUSE 20\nx\n", {}, 0, {"x"}, {}},
        {"pause without number", "a\n!PAUSE\nb\n", {}, kUscriptSyntax, {"a"}, Msgs{{-1, "USCRIPT_SYNTAX_ERROR at line 2"}}},
        {"blank after pause number", "!PAUSE 20 \n", {}, kUscriptSyntax, {}, Msgs{{-1, "USCRIPT_SYNTAX_ERROR at line 1"}}},
        {"message", "!MESSAGE 1 Flash erased\n", {}, 0, {}, Msgs{{1, " Flash erased"}}},
        {"date", "!DATE\n", {}, 0, {"date 0305140724"}, {}},
        {"argument 5 of 5", "\n\nx !5\n", {"a", "b", "c", "d", "e"}, kUscriptArg, {},
         Msgs{{-1, "USCRIPT_ARG_NOT_DEFINED at line 3"}}},
        {"huge argument number", "x !99999999999999999999\n", {"a"}, kUscriptArg, {},
         Msgs{{-1, "USCRIPT_ARG_NOT_DEFINED at line 1"}}},
        {"empty, comment and blank lines", "\n// note\n   \nend // tail\n\n", {}, 0, {" ", "end "}, {}},
        {"unknown directive", "!FOO\n", {}, kUscriptSyntax, {}, Msgs{{-1, "USCRIPT_SYNTAX_ERROR at line 1"}}},
        {"end of file in a comment", "//", {}, kUscriptSyntax, {}, Msgs{{-1, "USCRIPT_SYNTAX_ERROR at line 1"}}},
        {"missing script", "", {}, kUscriptFile, {}, Msgs{{-1, "USCRIPT_FILE_ERROR at line 1"}}},
    };
    for (const auto &c : cases) {
        // The number of expected commands tells RunScript how long to wait; with none expected it
        // asks the board for zero lines.
        ScriptRun r = RunScript(c.script, c.args, c.commands.size());
        EXPECT_EQ(r.result, c.result) << c.name;
        EXPECT_EQ(r.commands, c.commands) << c.name;
        EXPECT_EQ(r.messages, c.messages) << c.name;
    }
}

// The check of the echoed text is inside RunScript, which looks for the boot prompt once echo is
// on. Here only the result and the command are compared.
TEST(FwUscript, EchoedCharactersReachTheConsole) {
    ScriptRun r = RunScript("printenv\n", {}, 1, true);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.commands, (std::vector<std::string>{"printenv"}));
}

TEST(FwUscript, NoPortIsASerialError) {
    fwtest::Scratch s;
    ScriptParams p;
    // The path lies in a new, empty folder, so opening the port must fail.
    p.device = s.path("no-such-port");
    std::vector<std::string> msgs;
    p.message = [&](int, const std::string &t) { msgs.push_back(t); };
    Uscript u;
    // The script itself exists and is readable, which leaves the port as the only cause. The error
    // is still given a line number, 1, although no script line was sent.
    EXPECT_EQ(u.run(p, s.write("x.txt", "a\n")), kUscriptSerial);
    EXPECT_EQ(msgs, (std::vector<std::string>{"USCRIPT_SERIAL_ERROR at line 1"}));
}
