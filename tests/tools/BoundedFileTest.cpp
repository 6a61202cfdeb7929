// Reading the tools' input files: only regular files, only up to a limit, and
// JSON nesting judged before any parser sees it.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>

#include "BoundedFile.h"
#include "JsonDepth.h"
#include "TempFolder.h"

namespace {

using px3700::files::FileError;
using px3700::files::ReadBoundedFile;
using px3700::files::TooDeepAt;

class Inputs : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& text) const {
        return folder_.Write(name, text);
    }
    // The message of the FileError that reading `path` throws, or "" when it reads.
    static std::string Refusal(const std::string& path, std::size_t limit) {
        try {
            ReadBoundedFile(path, limit);
        } catch (const FileError& e) {
            return e.what();
        }
        return "";
    }
    px3700::testing::TempFolder folder_{"px3700-files"};
    std::string dir_ = folder_.Path();
};

TEST_F(Inputs, AFileUpToTheLimitIsReadWholeWithItsNulsAndNoByteMore) {
    const std::string text("4711,5,3,Hola\n\0tail", 19);
    const std::string path = Write("allow.csv", text);
    EXPECT_EQ(ReadBoundedFile(path, text.size()), text);
    EXPECT_EQ(ReadBoundedFile(Write("empty.csv", ""), 0), "");
}

TEST_F(Inputs, EverythingButAReadableRegularFileIsRefusedNamingFileAndReason) {
    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string big = Write("big.csv", std::string(11, 'x'));
    const std::string link = dir_ + "/link";
    ASSERT_EQ(symlink(dir_.c_str(), link.c_str()), 0);
    struct Case {
        std::string path;
        std::string message;
    };
    const Case cases[] = {
        {dir_, dir_ + ": not a regular file (a directory)"},
        {link, link + ": not a regular file (a directory)"},
        {"/dev/zero", "/dev/zero: not a regular file (a character device)"},
        {fifo, fifo + ": not a regular file (a FIFO)"}, // and not waited on for a writer
        {big, big + ": larger than the limit of 10 bytes"},
        {dir_ + "/missing", dir_ + "/missing: cannot be opened: No such file or directory"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Refusal(c.path, 10), c.message) << c.path;
}

struct DepthCase {
    const char* name;
    std::string json;
    std::size_t maxDepth;
    std::optional<std::size_t> at;
};

void PrintTo(const DepthCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(JsonDepth, FindsTheFirstLevelTooDeep) {
    EXPECT_EQ(TooDeepAt(GetParam().json, GetParam().maxDepth), GetParam().at);
}

INSTANTIATE_TEST_SUITE_P(
    Nesting, JsonDepth,
    ::testing::Values(
        DepthCase{"flat_object", R"({"RMS": 4})", 1, std::nullopt},
        DepthCase{"at_the_limit", "[[{}]]", 3, std::nullopt},
        DepthCase{"one_past_the_limit", "[[{}]]", 2, 2},
        DepthCase{"closing_brings_depth_back", "[[]][[]]", 2, std::nullopt},
        DepthCase{"brackets_in_a_text_do_not_count", R"(["[[[{{{"])", 1, std::nullopt},
        DepthCase{"an_escaped_quote_keeps_the_text_open", R"(["\"[[", 1])", 1, std::nullopt},
        DepthCase{"an_escaped_backslash_ends_before_the_quote", R"(["\\", [[]]])", 2, 8},
        DepthCase{"stray_closers_do_not_go_below_zero", "]]][[", 1, 4},
        DepthCase{"a_hundred_thousand_levels", std::string(100000, '[') + std::string(100000, ']'),
                  64, 64}),
    [](const ::testing::TestParamInfo<DepthCase>& p) { return std::string(p.param.name); });

} // namespace
