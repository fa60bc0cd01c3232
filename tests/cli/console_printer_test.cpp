/*
 * Checks the console printer's exact output by pointing it at an unnamed temporary file and
 * reading the whole file back at the end of each test. Each test builds a printer on that file,
 * drives its calls in a fixed order and compares the text. With the second constructor argument
 * false the printer writes one prefixed line per event; with true it draws an in-place progress
 * bar. The cases cover skipping unchanged texts, flattening line breaks, repeated progress and
 * results, ending the bar before other lines, and whole lines from concurrent writers.
 */
#include "cli/console_printer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// A printer writing into a temporary file that the test reads back.
class ConsolePrinterTest : public testing::Test {
protected:
    // std::tmpfile may return null, and the assertion stops the test before any printer writes to
    // a null stream.
    void SetUp() override { ASSERT_NE(m_file, nullptr); }
    // Closes only a stream that was opened; the standard removes a std::tmpfile file when it is
    // closed.
    void TearDown() override {
        if (m_file)
            std::fclose(m_file);
    }
    // Flushes whatever the printer left buffered, rewinds to the start and reads 4096-byte chunks
    // until fread returns 0, so the result is everything written so far.
    std::string Output() {
        std::fflush(m_file);
        std::rewind(m_file);
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, m_file)) > 0)
            text.append(buf, n);
        return text;
    }
    // Opened by the member initializer before SetUp runs, which is why SetUp can check it.
    std::FILE* m_file = std::tmpfile();
};

TEST_F(ConsolePrinterTest, PrintsOnlyTheTextsThatChanged) {
    CConsolePrinter printer(m_file, false);
    // An all-empty pair prints nothing, an identical repeat prints nothing, and when only the
    // second text changes only the info line appears.
    printer.ShowTexts("", "");
    printer.ShowTexts("Ready to update!", "");
    printer.ShowTexts("Ready to update!", "");
    printer.ShowTexts("Ready to update!", "Update Count = 1");
    printer.ShowTexts("Orvik K61 Wired (Ver 1.05)", "Update Count = 1");
    EXPECT_EQ(Output(),
              "status: Ready to update!\n"
              "info: Update Count = 1\n"
              "status: Orvik K61 Wired (Ver 1.05)\n");
}

TEST_F(ConsolePrinterTest, KeepsEveryEventOnOneLine) {
    CConsolePrinter printer(m_file, false);
    // The expected lines show "\n" becoming one space and "\r\n" two spaces, so no event spans two
    // lines.
    printer.Message("VID:0x6C20 PID:0x1A01\nI can not find the device.");
    printer.ShowTexts("a\r\nb", "");
    EXPECT_EQ(Output(),
              "message: VID:0x6C20 PID:0x1A01 I can not find the device.\n"
              "status: a  b\n");
}

TEST_F(ConsolePrinterTest, PrintsEveryProgressPositionAndTheEnd) {
    CConsolePrinter printer(m_file, false);
    printer.ProgressRange(0, 100);
    // Unlike texts, repeated positions are printed again, and Closed prints each result even when
    // called twice.
    printer.Progress(1);
    printer.Progress(1);
    printer.Progress(100);
    printer.Closed(DialogResult::Ok);
    printer.Closed(DialogResult::Cancel);
    EXPECT_EQ(Output(),
              "progress: 1\nprogress: 1\nprogress: 100\nclosed: IDOK\nclosed: IDCANCEL\n");
}

TEST_F(ConsolePrinterTest, BarIsRedrawnInPlaceAndEndedBeforeTheNextLine) {
    // With the bar on, each position redraws after a carriage return with 40 cells filled in
    // proportion: 50 of 0..100 gives 20 '#' and 20 '.'. A text line first ends the bar with a
    // newline, and Finish ends the last bar the same way.
    CConsolePrinter printer(m_file, true);
    printer.ProgressRange(0, 100);
    printer.Progress(50);
    printer.Progress(100);
    printer.ShowTexts("Firmware update completed.", "");
    printer.Progress(0);
    printer.Finish();
    const std::string half = "\r[" + std::string(20, '#') + std::string(20, '.') + "] 50%";
    const std::string full = "\r[" + std::string(40, '#') + "] 100%";
    const std::string empty = "\r[" + std::string(40, '.') + "] 0%";
    EXPECT_EQ(Output(), half + full + "\nstatus: Firmware update completed.\n" + empty + "\n");
}

TEST_F(ConsolePrinterTest, LinesFromSeveralThreadsNeverInterleave) {
    CConsolePrinter printer(m_file, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Four threads each write 200 messages of equal length at once.
        threads.emplace_back([&printer, t] {
            for (int i = 0; i < 200; ++i)
                printer.Message("thread " + std::to_string(t));
        });
    }
    for (std::thread& th : threads)
        th.join();
    const std::string out = Output();
    size_t lines = 0;
    size_t start = 0;
    while (start < out.size()) {
        const size_t end = out.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        const std::string line = out.substr(start, end - start);
        // Every line must start with the prefix and have the length of one message; a torn or
        // merged line fails one of the two checks.
        EXPECT_EQ(line.rfind("message: thread ", 0), 0u) << line;
        EXPECT_EQ(line.size(), std::string("message: thread 0").size()) << line;
        ++lines;
        start = end + 1;
    }
    // 4 × 200 lines, so no message was lost.
    EXPECT_EQ(lines, 800u);
}

}  // namespace
