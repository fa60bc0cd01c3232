// The manual pages and the bash completion against the programs they describe: every option
// a program's --help prints is in its page and its completion, so that they cannot drift
// apart; each page renders without a warning; the completion offers what each place takes;
// the programs, the pages and the metainfo say the project's one version.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "firmware/temp_dir.h"
#include "orvik_version.h"
#include "run_process.h"

namespace {

using Words = std::set<std::string>;

// Reads the file in binary mode, so no line endings are translated. A file that cannot be opened
// records a non-fatal failure and gives empty text, so the calling test still goes on to report
// the mismatches it finds.
std::string ReadText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f) << "cannot read " << path;
    std::ostringstream text;
    text << f.rdbuf();
    return text.str();
}

// Letters, digits and the hyphen make up a word, so "--check-online" stays one word. The cast to
// unsigned char keeps std::isalnum defined for bytes above 127, such as those of UTF-8 text.
bool IsWordChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
}

// The options a text names: "--word" or "-w" where a word starts ("--simulate[=KEY" names
// --simulate, "part-way" and "0x1F000" name nothing).
Words OptionsIn(const std::string& text) {
    Words options;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A hyphen opens an option only at the start of a word. In "part-way" the '-' follows 't'
        // and is skipped.
        if (text[i] != '-' || (i > 0 && IsWordChar(text[i - 1])))
            continue;
        // Scans forward over word characters only, so "--simulate[=KEY" stops at '[' and gives
        // "--simulate".
        std::size_t end = i;
        while (end < text.size() && IsWordChar(text[end]))
            ++end;
        const std::string word = text.substr(i, end - i);
        // Two leading dashes count as two, anything else as one. "---x" counts two, and its third
        // character is '-', not a letter, so it names nothing.
        const std::size_t dashes = word.rfind("--", 0) == 0 ? 2 : 1;
        // A letter must follow the dashes. "-1" and "-0x1F" fail, and a lone "-" or "--" fails the
        // size check.
        if (word.size() > dashes && std::isalpha(static_cast<unsigned char>(word[dashes])))
            options.insert(word);
        // Jumps to the end of the word. The loop's ++i then steps over the character that ended
        // it, which is never '-', because '-' is a word character.
        i = end;
    }
    return options;
}

// What a reader of a page sees of its roff source, as far as options go: "\-" is "-", font
// changes and zero-width marks are nothing.
std::string RoffText(const std::string& roff) {
    std::string text;
    for (std::size_t i = 0; i < roff.size(); ++i) {
        // An ordinary character, or a backslash that ends the text, is copied as it stands.
        if (roff[i] != '\\' || i + 1 == roff.size()) {
            text += roff[i];
            continue;
        }
        const char next = roff[++i];
        if (next == '-') {
            text += '-';
        } else if (next == 'f' && i + 1 < roff.size()) {
            ++i;  // \fB, \fI, \fR, \fP
        } else if (next != '&') {
            text += '\\';
            text += next;
        }
    }
    return text;
}

// Set difference: the words of `wanted` that `present` lacks. The ordered set keeps the failure
// message sorted.
Words Missing(const Words& wanted, const Words& present) {
    Words missing;
    for (const std::string& w : wanted) {
        if (!present.count(w))
            missing.insert(w);
    }
    return missing;
}

TEST(ManPageCheck, FindsOptionsWhereAReaderSeesThem) {
    struct Case {
        const char* text;
        Words options;
    };
    // Each text goes through RoffText first, as a page would. For example "\fB\-\-no\-check\fR"
    // becomes "--no-check", and ".RB [ \-\-simulate [=...\&]" becomes ".RB [ --simulate [=...]",
    // which names --simulate only.
    const Case cases[] = {
        {.text = "  --cli              the console front end", .options = {"--cli"}},
        {.text = "[--simulate[=KEY=VALUE,...] [--fast]] -h",
         .options = {"--simulate", "--fast", "-h"}},
        {.text = "--check-online | --download", .options = {"--check-online", "--download"}},
        {.text = "part-way, e.g. 0ms, -1, 0x1F000, a - b", .options = {}},
        {.text = ".BR \\-\\-check\\-online \" | \" \\-\\-download",
         .options = {"--check-online", "--download"}},
        {.text = "\\fB\\-\\-no\\-check\\fR, \\fI\\-\\-vid\\fP", .options = {"--no-check", "--vid"}},
        {.text = ".RB [ \\-\\-simulate [=...\\&]", .options = {"--simulate"}},
        // A hyphen written plainly in roff is still a hyphen to the reader.
        {.text = ".B --trace", .options = {"--trace"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(OptionsIn(RoffText(c.text)), c.options);
    }
}

TEST(ManPageCheck, ReportsAnOptionThatAPageLacks) {
    // The help text names {--list, --dump, --force}. The page names {--list, --dump}, and "OUT" is
    // no option, so only --force is missing.
    const Words help = OptionsIn("  --list   list\n  --dump OUT.bin  read\n  --force\n");
    const Words page = OptionsIn(RoffText(".TP\n.B \\-\\-list\n.TP\n.BI \\-\\-dump \" OUT\"\n"));
    EXPECT_EQ(Missing(help, page), Words{"--force"});
}

// `name` picks the page and completion file names. `path` is the program that is started.
struct Program {
    const char* name;
    const char* path;
    bool completion;  // orvik-devsim, a test tool, has none
};

const Program PROGRAMS[] = {
    {.name = "orvik-update", .path = ORVIK_UPDATE_PATH, .completion = true},
    {.name = "orvik-suf", .path = ORVIK_SUF_PATH, .completion = true},
    {.name = "orvik-devsim", .path = ORVIK_DEVSIM_PATH, .completion = false},
};

// The section 1 page of the program, e.g. "<ORVIK_MAN_DIR>/orvik-suf.1".
std::string PagePath(const Program& p) {
    return std::string(ORVIK_MAN_DIR) + "/" + p.name + ".1";
}

TEST(ManPages, NameEveryOptionThatHelpPrints) {
    for (const Program& p : PROGRAMS) {
        SCOPED_TRACE(p.name);
        // RunProcess writes the program's stdout.txt and stderr.txt into this directory.
        CTestDir dir;
        const ProcessResult help = RunProcess(p.path, {"--help"}, dir);
        ASSERT_EQ(help.exitCode, 0) << help.err;
        const Words options = OptionsIn(help.out);
        // A help text that named nothing would make both Missing checks pass with nothing checked.
        // This ASSERT returns from the whole test, so programs after a failing one go unchecked.
        ASSERT_FALSE(options.empty()) << help.out;
        EXPECT_EQ(Missing(options, OptionsIn(RoffText(ReadText(PagePath(p))))), Words{})
            << "options of " << p.name << " --help that its manual page does not name";
        // The completion file is named after the program. Programs whose `completion` is false are
        // skipped.
        if (p.completion) {
            const std::string completion =
                ReadText(std::string(ORVIK_COMPLETION_DIR) + "/" + p.name);
            EXPECT_EQ(Missing(options, OptionsIn(completion)), Words{})
                << "options of " << p.name << " --help that its completion does not offer";
        }
    }
}

TEST(ManPages, RenderWithoutWarnings) {
    const char* man = "/usr/bin/man";
    ASSERT_TRUE(std::filesystem::exists(man)) << "man-db is needed to check the pages";
    ::setenv("MANWIDTH", "80", 1);
    for (const Program& p : PROGRAMS) {
        SCOPED_TRACE(p.name);
        CTestDir dir;
        // "--warnings -l" renders the given file rather than a page looked up by name. Any warning
        // would land in stderr, which must stay empty.
        const ProcessResult r = RunProcess(man, {"--warnings", "-l", PagePath(p)}, dir);
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("EXIT STATUS"), std::string::npos) << r.out;
    }
}

// The update program must print exactly "orvik-update <ORVIK_VERSION>" and a newline. Each page's
// first line must hold the quoted date followed by the quoted "<name> <version>". The metainfo
// must hold a self-closing release element with the same version and date.
TEST(Version, IsTheProjectsInTheProgramThePagesAndTheMetainfo) {
    CTestDir dir;
    const ProcessResult version = RunProcess(ORVIK_UPDATE_PATH, {"--version"}, dir);
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, std::string("orvik-update ") + ORVIK_VERSION + "\n");
    for (const Program& p : PROGRAMS) {
        SCOPED_TRACE(p.name);
        const std::string page = ReadText(PagePath(p));
        // If the page has no newline, find gives npos and substr takes the whole text as the
        // title.
        const std::string title = page.substr(0, page.find('\n'));
        EXPECT_NE(title.find(std::string("\"") + ORVIK_VERSION_DATE + "\" \"" + p.name + " " +
                             ORVIK_VERSION + "\""),
                  std::string::npos)
            << title;
    }
    EXPECT_NE(ReadText(ORVIK_METAINFO_PATH)
                  .find(std::string("<release version=\"") + ORVIK_VERSION + "\" date=\"" +
                        ORVIK_VERSION_DATE + "\"/>"),
              std::string::npos);
}

// The words bash's completion offers for LINE (completed at its end), in a folder holding
// an update file, an image and a subfolder.
Words Complete(const std::string& program, const std::string& line) {
    // The fixture folder holds a .suf file, a .bin image and a subfolder, so each case can show
    // which kinds of entry a place offers.
    CTestDir dir;
    dir.Write("K61_0105.suf", std::vector<uint8_t>{1});
    dir.Write("image.bin", std::vector<uint8_t>{1});
    std::filesystem::create_directory(PathFromUtf8(dir.Path("sub")));
    // Only two functions exist. Any program other than orvik-update gets the orvik-suf function.
    const std::string function = program == "orvik-update" ? "_orvik_update" : "_orvik_suf";
    // The script sources the completion, changes into the fixture folder and sets the variables
    // bash completion reads. The cursor is placed at the end of the line. "read -a" drops a
    // trailing blank, so an empty last word is added by hand. For "orvik-suf unpack ", the words
    // become (orvik-suf, unpack, '') and COMP_CWORD is 2. The script then prints COMPREPLY one
    // word per line.
    const std::string script = "source '" + std::string(ORVIK_COMPLETION_DIR) + "/" + program +
                               "'\n"
                               "cd '" +
                               dir.Path("") +
                               "'\n"
                               "COMP_LINE=$1 COMP_POINT=${#1}\n"
                               "read -ra COMP_WORDS <<<\"$1\"\n"
                               "[[ $1 == *' ' ]] && COMP_WORDS+=('')\n"
                               "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n" +
                               function + "\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    // A separate directory takes stdout.txt and stderr.txt. Otherwise they would appear as
    // candidates in the fixture folder.
    CTestDir out;
    // "bash" becomes $0 and the line becomes $1, so the line reaches the script as data and needs
    // no quoting.
    const ProcessResult r = RunProcess("/bin/bash", {"-c", script, "bash", line}, out);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    Words words;
    std::istringstream lines(r.out);
    // With an empty COMPREPLY, printf still prints one empty line. Skipping empty lines turns that
    // into an empty set.
    for (std::string w; std::getline(lines, w);) {
        if (!w.empty())
            words.insert(w);
    }
    return words;
}

TEST(BashCompletion, OffersWhatEachPlaceTakes) {
    struct Case {
        const char* program;
        const char* line;
        Words words;
    };
    // After "orvik-update " only the .suf file and folders are offered, while --trace takes any
    // file and --timeout takes nothing. "orvik-suf pack" accepts any file after its options.
    const Case cases[] = {
        {.program = "orvik-update", .line = "orvik-update --d", .words = {"--dump", "--download"}},
        {.program = "orvik-update", .line = "orvik-update ", .words = {"K61_0105.suf", "sub"}},
        {.program = "orvik-update",
         .line = "orvik-update --trace ",
         .words = {"K61_0105.suf", "image.bin", "sub"}},
        {.program = "orvik-update", .line = "orvik-update --timeout ", .words = {}},
        // bash splits the word at '=': only what follows the last '=' is completed.
        {.program = "orvik-update",
         .line = "orvik-update --simulate=family=5,fa",
         .words = {"5,fault=", "5,family="}},
        {.program = "orvik-suf", .line = "orvik-suf ", .words = {"pack", "unpack", "info"}},
        {.program = "orvik-suf", .line = "orvik-suf unpack ", .words = {"K61_0105.suf", "sub"}},
        {.program = "orvik-suf",
         .line = "orvik-suf unpack K61_0105.suf ",
         .words = {"K61_0105.suf", "image.bin", "sub"}},
        {.program = "orvik-suf",
         .line = "orvik-suf pack --vid 6C20 --pid 1A01 ",
         .words = {"K61_0105.suf", "image.bin", "sub"}},
        {.program = "orvik-suf", .line = "orvik-suf unpack -", .words = {"--no-check"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Complete(c.program, c.line), c.words);
    }
}

}  // namespace
