// Whole poll cycles over a pseudo-terminal against simulated terminals: a card
// read decided on line, the passage it opens, the transit that passage logs and
// its acknowledgement.
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Px3700.h"
#include "ScriptedLine.h"
#include "SimulatedLine.h"
#include "px3700/testing/VirtualClock.h"

namespace {

using px3700::testing::SimulatedLine;
using Strings = std::vector<std::string>;

// A terminal with one card read waiting on the direction-1 side (bit 3 of FGA),
// and a clock that stands still, so that the transit's stamps are known.
constexpr char kScenario[] = R"({"terminals": [{
    "number": 1,
    "cardReads": [{"FGA": 9, "TPA": 2, "CDA": 1234}],
    "clock": {"day": 31, "month": 1, "year": 2024, "hour": 8, "minute": 15, "second": 30,
              "weekday": 3}
}]})";

// The request frames as a terminal hears them (no CR).
std::string Frame(const std::string& checksummed) {
    const std::string framed = px3700::testing::Framed(checksummed);
    return framed.substr(0, framed.size() - 1);
}

struct Host {
    explicit Host(SimulatedLine& line, bool admit = true, std::string message = "Bienvenido")
        : message_(std::move(message)) {
        if (admit)
            px.OnBuscaTarjeta = [this](int ID, int FGA, int TPA, int CDA, int* TPR, int* PNR,
                                       char* text) {
                cards.push_back({ID, FGA, TPA, CDA});
                *TPR = 5;
                *PNR = 3;
                std::snprintf(text, 80, "%s", message_.c_str());
                return true;
            };
        px.OnProcesaTransito = [this](char* FGT, char* TPT, char* CDT, char* O, char* DTT,
                                      char* CTT, char* ETT) {
            transits.push_back({FGT, TPT, CDT, O, DTT, CTT, ETT});
        };
        if (px.AbrePuerto(const_cast<char*>(line.Path().c_str())) != 1)
            ADD_FAILURE() << "cannot open " << line.Path();
    }

    std::string Poll() {
        char reply[80];
        return px.SimpleInterrogation(1, reply);
    }

    // The pause before the passage takes no wall time, and shows here.
    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed{clock};
    TPx3700 px{nullptr};
    std::vector<std::vector<int>> cards;
    std::vector<Strings> transits;

private:
    std::string message_;
};

TEST(PollCycle, AdmittedCardOpensThePassageAndItsTransitIsDownloadedAndAcknowledged) {
    SimulatedLine line(kScenario);
    Host host(line);

    // The card read: decided, admitted, accepted, the passage opened a second later.
    EXPECT_EQ(host.Poll(), Frame("L001:H,9,2,1234,") + "\r");
    EXPECT_EQ(host.cards, (std::vector<std::vector<int>>{{1, 9, 2, 1234}}));
    EXPECT_EQ(host.clock.Sleeps(), std::vector<DWORD>{1000});
    EXPECT_TRUE(host.transits.empty());

    // The transit that the passage logged, then its acknowledgement.
    EXPECT_EQ(host.Poll(), Frame("L001:X,") + "\r");
    EXPECT_EQ(host.transits,
              (std::vector<Strings>{{"9", "2", "1234", "1", "310124", "081530", "5"}}));

    // Nothing is left.
    EXPECT_EQ(host.Poll(), Frame("L001:R,") + "\r");

    const std::string poll = Frame("L001:I,");
    EXPECT_EQ(line.Received(), (Strings{poll, Frame("L001:R, 5, 3,Bienvenido,"), Frame("L001:P,1,"),
                                        poll, Frame("L001:U,"), poll}));
    line.With([](px3700::sim::Line& l) {
        const px3700::sim::Terminal& t = l.At(1);
        EXPECT_TRUE(t.cardReads.empty());
        EXPECT_TRUE(t.transits.empty());
        EXPECT_FALSE(t.awaitingPassage.has_value());
        ASSERT_EQ(t.verdicts.size(), 1u);
        EXPECT_TRUE(t.verdicts[0].admitted);
        EXPECT_EQ(t.verdicts[0].TPR, 5);
        EXPECT_EQ(t.verdicts[0].PNR, 3);
        EXPECT_EQ(t.verdicts[0].message, "Bienvenido");
    });
}

TEST(PollCycle, CardWithoutAHandlerIsRefusedAndNothingOpens) {
    SimulatedLine line(kScenario);
    Host host(line, false);

    host.Poll();
    EXPECT_EQ(host.Poll(), Frame("L001:R,") + "\r");

    EXPECT_EQ(line.Received(), (Strings{Frame("L001:I,"), Frame("L001:C, 0,,"), Frame("L001:I,")}));
    EXPECT_TRUE(host.clock.Sleeps().empty());
    line.With([](px3700::sim::Line& l) {
        const px3700::sim::Terminal& t = l.At(1);
        ASSERT_EQ(t.verdicts.size(), 1u);
        EXPECT_FALSE(t.verdicts[0].admitted);
        EXPECT_EQ(t.verdicts[0].message, "");
        EXPECT_TRUE(t.transits.empty());
    });
}

// A message too long for the frame is cut, and the terminal still takes the verdict.
TEST(PollCycle, LongMessageReachesTheTerminalCut) {
    SimulatedLine line(kScenario);
    Host host(line, true, std::string(79, 'm'));

    host.Poll();

    line.With([](px3700::sim::Line& l) {
        const px3700::sim::Terminal& t = l.At(1);
        ASSERT_EQ(t.verdicts.size(), 1u);
        EXPECT_EQ(t.verdicts[0].message, std::string(60, 'm'));
        EXPECT_EQ(t.transits.size(), 1u) << "the passage opened";
    });
}

} // namespace
