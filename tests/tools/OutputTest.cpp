// What is printed: tables for a person, JSON lines for a program, and the
// transits file.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "Conversation.h"
#include "Output.h"
#include "TransitStore.h"
#include "Values.h"

namespace {

using px3700host::Json;
using px3700host::Output;

// What an Output prints, through a temporary file.
class Printed {
public:
    Printed() : file_(std::tmpfile()) {}
    ~Printed() { std::fclose(file_); }
    std::FILE* File() { return file_; }
    std::string Text() {
        std::fflush(file_);
        std::rewind(file_);
        std::string text;
        char buffer[512];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file_)) > 0;)
            text.append(buffer, n);
        return text;
    }

private:
    std::FILE* file_;
};

TEST(FormatTable, ColumnsLineUpOnTheirWidestCell) {
    EXPECT_EQ(px3700host::FormatTable({"terminal", "CDA", "message"}, {{"1", "4711",
                                                                        "Buenos d\xC3\xAD"
                                                                        "as"},
                                                                       {"12", "5", "Hi"}}),
              "terminal  CDA   message\n"
              "1         4711  Buenos d\xC3\xAD"
              "as\n"
              "12        5     Hi\n");
}

TEST(Output, ForAPersonOrOneJsonObjectPerLine) {
    Printed human, json;
    Output a(false, human.File()), b(true, json.File());
    for (Output* o : {&a, &b}) {
        o->Note("heading");
        o->Record("terminal 1  alarm",
                  Json{{"event", "alarm"}, {"terminal", 1}, {"time", "10:00"}});
        o->Table({"CDA", "PIN"}, {{"4711", "-12"}, {"815", "x y"}}, Json{{"terminal", 1}});
    }
    EXPECT_EQ(human.Text(), "heading\nterminal 1  alarm\nCDA   PIN\n4711  -12\n815   x y\n");
    EXPECT_EQ(json.Text(), "{\"event\":\"alarm\",\"terminal\":1,\"time\":\"10:00\"}\n"
                           "{\"terminal\":1,\"CDA\":4711,\"PIN\":-12}\n"
                           "{\"terminal\":1,\"CDA\":815,\"PIN\":\"x y\"}\n");
}

// Each object says what it is: its command, or an event stamped with its time;
// on the simulated line every line and object is marked.
TEST(Output, ObjectsAreNamedStampedAndMarked) {
    Printed human, json;
    Output a(false, human.File(), "band get", true), b(true, json.File(), "band get", true);
    for (Output* o : {&a, &b}) {
        o->Record("terminal 1  band characters 1", Json{{"terminal", 1}, {"band", {1}}});
        o->Table({"CDA"}, {{"4711"}}, Json{{"event", "summary"}});
        o->Error("refused", "F?: refused", Json{{"terminal", 2}, {"reply", "L002:E,9,"}});
    }
    EXPECT_EQ(human.Text(), "[simulated] terminal 1  band characters 1\n"
                            "[simulated] CDA\n[simulated] 4711\n")
        << "an error is for stderr only";
    std::istringstream lines(json.Text());
    std::vector<nlohmann::json> objects;
    for (std::string line; std::getline(lines, line);)
        objects.push_back(nlohmann::json::parse(line));
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0],
              (nlohmann::json{
                  {"command", "band get"}, {"terminal", 1}, {"band", {1}}, {"simulated", true}}));
    EXPECT_FALSE(objects[1].contains("command")) << "an event needs no command";
    ASSERT_TRUE(objects[1].contains("time"));
    EXPECT_EQ(objects[1]["time"].get<std::string>().size(), 28u) << objects[1]["time"];
    EXPECT_EQ(objects[2], (nlohmann::json{{"command", "band get"},
                                          {"terminal", 2},
                                          {"reply", "L002:E,9,"},
                                          {"error", "refused"},
                                          {"message", "F?: refused"},
                                          {"simulated", true}}));
}

TEST(Judge, TellsDoneRefusedOtherAndNoAnswer) {
    using px3700host::Answer;
    using px3700host::Judge;
    EXPECT_EQ(Judge("L001:X,0408\r"), Answer::Done);
    EXPECT_EQ(Judge("L001:E,9,0493\r"), Answer::Refused);
    EXPECT_EQ(Judge("L001:R,0413\r"), Answer::Other);
    EXPECT_EQ(Judge("ERROR: Respuesta fuera de tiempo"), Answer::NoAnswer);
    EXPECT_EQ(Judge("ERROR CHECKSUM: (0413) - L001:R,0414\r"), Answer::NoAnswer);
    EXPECT_EQ(Judge(""), Answer::NoAnswer);
}

TEST(Conversation, KeepsTheRepliesAndTracesWithCarriageReturnsShown) {
    Printed trace;
    TPx3700 px(nullptr);
    px3700host::Conversation conversation(px, trace.File());
    char reply[80];
    px.ObtenerRespuesta(reply); // the port is not open
    EXPECT_EQ(conversation.Replies(), std::vector<std::string>{"ERROR: PX no abierto"});
    EXPECT_EQ(trace.Text(), "Recibido: ERROR: PX no abierto\n");
    conversation.Clear();
    EXPECT_EQ(conversation.LastReply(), "");
}

class TransitStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/px3700-transits-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        path_ = dir_ + "/transits.jsonl";
    }
    void TearDown() override {
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    std::string Lines() {
        std::ifstream in(path_);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    std::string dir_, path_;
};

TEST_F(TransitStoreTest, AppendsOneObjectPerLineAcrossRuns) {
    const px3700host::Transit t{1, "8", "1", "4711", "1", "020625", "101500", "v\xE1lida"};
    {
        px3700host::TransitStore store(path_);
        store.Append(px3700host::TransitJson(t, "2025-06-02T10:15:00+0200"));
    }
    {
        px3700host::TransitStore store(path_);
        store.Append(px3700host::TransitJson(t, ""));
    }
    EXPECT_EQ(Lines(), "{\"terminal\":1,\"FGT\":\"8\",\"TPT\":\"1\",\"CDT\":\"4711\",\"O\":\"1\","
                       "\"DTT\":\"020625\",\"CTT\":\"101500\",\"ETT\":\"v\xC3\xA1lida\","
                       "\"received\":\"2025-06-02T10:15:00+0200\"}\n"
                       "{\"terminal\":1,\"FGT\":\"8\",\"TPT\":\"1\",\"CDT\":\"4711\",\"O\":\"1\","
                       "\"DTT\":\"020625\",\"CTT\":\"101500\",\"ETT\":\"v\xC3\xA1lida\"}\n");
}

TEST_F(TransitStoreTest, AFileThatCannotBeOpenedIsAUsageError) {
    try {
        px3700host::TransitStore store(dir_ + "/missing/transits.jsonl");
        ADD_FAILURE() << "opened";
    } catch (const px3700host::UsageError& e) {
        EXPECT_EQ(std::string(e.what()), "--transits: cannot open " + dir_ +
                                             "/missing/transits.jsonl: No such file or directory");
    }
}

} // namespace
