/*
 * Tests the event log and operator prompt, which pass their calls to callbacks the host installs,
 * and the basic file calls. Each callback gets an untyped context pointer and casts it back to the
 * test's local vector or struct, where it records what arrived. The tests remove the callback
 * before that local goes away.
 */
#include "QxPlatformTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <vector>

namespace {

struct Line {
    std::string source;
    WORD type;
    DWORD id;
    std::string text;
};

void collect(void *context, LPCSTR source, WORD type, DWORD eventId, LPCSTR text)
{
    // Line holds std::string members, so the text is copied and stays valid after the call.
    static_cast<std::vector<Line> *>(context)->push_back({source, type, eventId, text});
}

struct Asked {
    std::string text;
    std::string caption;
    UINT type = 0;
};

int answerYes(void *context, LPCSTR text, LPCSTR caption, UINT type)
{
    auto *a = static_cast<Asked *>(context);
    a->text = text;
    a->caption = caption;
    a->type = type;
    return IDYES;
}

}  // namespace

TEST(EventLog, LinesReachTheSink)
{
    std::vector<Line> lines;
    QxSetEventLogSink(collect, &lines);
    HANDLE src = RegisterEventSourceA(nullptr, "Dvk_Qxapi");
    ASSERT_NE(src, nullptr);
    LPCSTR strings[] = {"DVK download - Ended"};
    // One string and 20 bytes of raw data, the same text without its NUL. The sink receives the
    // text once.
    EXPECT_TRUE(ReportEventA(src, EVENTLOG_INFORMATION_TYPE, 0, 0xC0000001u, nullptr, 1, 20, strings,
                             const_cast<char *>(strings[0])));
    EXPECT_TRUE(DeregisterEventSource(src));
    // The closed source is refused and adds no line, so the count below stays at 1.
    EXPECT_FALSE(ReportEventA(src, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
    QxSetEventLogSink(nullptr, nullptr);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].source, "Dvk_Qxapi");
    EXPECT_EQ(lines[0].type, EVENTLOG_INFORMATION_TYPE);
    EXPECT_EQ(lines[0].id, 0xC0000001u);
    EXPECT_EQ(lines[0].text, "DVK download - Ended");
    EXPECT_EQ(RegisterEventSourceA(nullptr, ""), nullptr);
}

TEST(OperatorPrompt, DefaultsWithoutAHostAndTheHostsAnswerWithOne)
{
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OK | MB_ICONERROR), IDOK);
    // With no host to ask, a question gets No or Cancel, so nothing goes ahead unconfirmed.
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "t", "c", MB_OKCANCEL), IDCANCEL);
    // Here the caller names the answer to use without a host, so MB_YESNO can give IDYES.
    EXPECT_EQ(QxAskOperator("t", "c", MB_YESNO, IDYES), IDYES);

    Asked asked;
    QxSetOperatorPrompt(answerYes, &asked);
    EXPECT_EQ(MessageBoxA(nullptr, "Replace the cartridge?", "QxApi", MB_YESNO), IDYES);
    QxSetOperatorPrompt(nullptr, nullptr);
    EXPECT_EQ(asked.text, "Replace the cartridge?");
    EXPECT_EQ(asked.caption, "QxApi");
    EXPECT_EQ(asked.type, MB_YESNO);
}

TEST(Files, AttributesFoldersAndDeletion)
{
    qxtest::TempDir dir;
    std::string sub = dir.file("DvkTrace");
    std::string file = dir.file("f.txt");
    EXPECT_EQ(GetFileAttributesA(sub.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
    EXPECT_FALSE(CreateDirectoryA(sub.c_str(), nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_ALREADY_EXISTS));
    // Only one level is made: the parent "a" is missing, which gives a different error from an
    // existing folder.
    EXPECT_FALSE(CreateDirectoryA(dir.file("a/b").c_str(), nullptr));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(GetFileAttributesA(sub.c_str()), FILE_ATTRIBUTE_DIRECTORY);
    qxtest::writeFile(file, "x");
    EXPECT_EQ(GetFileAttributesA(file.c_str()), FILE_ATTRIBUTE_NORMAL);
    // A folder is refused here even when empty.
    EXPECT_FALSE(DeleteFileA(sub.c_str()));
    EXPECT_TRUE(DeleteFileA(file.c_str()));
    EXPECT_FALSE(DeleteFileA(file.c_str()));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_FILE_NOT_FOUND));
}
