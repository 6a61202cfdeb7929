// The allow list: which cards the door admits, and what the terminal is told
// with each verdict.
//
// A CSV file of card code, TPR, PNR and message, one card a line; an optional
// first line "card,TPR,PNR,message" names the columns. Messages are UTF-8 in
// the file and go to the terminal as Latin-1.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "px3700/host/Poller.h"
#include "px3700/service/Values.h"

namespace px3700::service {

struct Admission {
    std::int32_t TPR = 0;
    std::int32_t PNR = 0;
    std::string message; // Latin-1, fits the verdict
    int line = 0;        // where the file lists the card
};

class AllowList {
public:
    // Reads a whole file, or throws UsageError ("FILE:LINE: ...") at its first
    // fault: nothing of a faulty file is used.
    static AllowList Load(const std::string& path);
    static AllowList Parse(const std::string& text, const std::string& file);

    // The admission for a card code, or null when the card is not listed.
    const Admission* Find(std::int32_t card) const;
    std::size_t Size() const { return cards_.size(); }

private:
    std::map<std::int32_t, Admission> cards_;
};

// The poll's decisions: a listed card is admitted with its TPR, PNR and
// message, any other refused with the refusal message (Latin-1). Decide never
// throws and allocates nothing; call it from one thread at a time.
class AllowListDecider final : public px3700::host::Decider {
public:
    // list may be null: every card is refused.
    AllowListDecider(std::shared_ptr<const AllowList> list, std::string refusal)
        : list_(std::move(list)), refusal_(std::move(refusal)) {}
    px3700::host::Verdict Decide(const px3700::host::CardRequest& request) noexcept override;

private:
    std::shared_ptr<const AllowList> list_;
    std::string refusal_;
};

// The rule for a file that is to be the whole allow list and lists no card:
// every card at the door would be refused, which is never done by mistake.
// Throws UsageError ("WHAT: FILE lists no card (every card would be
// refused)" and `how`, which says how to mean it) when `cards` is 0.
void RefuseAnEmptyList(std::size_t cards, const std::string& what, const std::string& file,
                       const std::string& how = {});

// The verdict command texts that carry a message, as the terminal gets them.
CommandText AdmitCommand(std::int32_t TPR, std::int32_t PNR, const std::string& message);
CommandText RefuseCommand(const std::string& message);

// A refusal message from the command line (UTF-8) in Latin-1, or UsageError
// naming the option.
std::string RefusalMessage(const std::string& utf8, const std::string& option);

} // namespace px3700::service
