// What the store's commands read and print: the allow list as CSV with its
// validity, transits and decisions exported as CSV or JSON lines, and the status of a site's
// lines and terminals.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "px3700/store/Site.h"
#include "px3700/store/Store.h"
#include "px3700/store/TimeZone.h"

namespace px3700::service {

// An allow-list file: one card a line, "card,TPR,PNR,message" and optionally
// ",valid_from,valid_until,note"; a first line of those names is skipped.
// valid_from and valid_until take the forms of store::ParseUserTime, empty for
// an open bound; a date alone as valid_until includes that whole day. Throws
// px3700::service::UsageError ("FILE:LINE: ...") at the first fault: a code or
// number outside 32 bits, a message that is not Latin-1 or does not fit the
// verdict, a bad time, a window that ends before it starts, a card twice.
std::vector<store::AllowedCard> ParseAllowCsv(const std::string& text, const std::string& file);

// A bound of a window as a person gives it (--from, --until, --since,
// valid_from, valid_until), in the forms of store::ParseUserTime; empty (or
// blank) for none. As `until`, a date alone includes that day, and an end past
// every time the store keeps is none. Throws px3700::service::UsageError beginning
// with `what` ("--until: " or "allow.csv:3: valid_until ") for a text that is
// no date or time, and for a start past 9999-12-31, which no time could reach.
std::optional<store::Time> UserBound(const std::string& text, bool until, const std::string& what);

// Checks one card as ParseAllowCsv checks a row; `where` begins the message.
void CheckCard(const store::AllowedCard& card, const std::string& where);

// The columns of a transits export, and one row. terminal_time, beside the
// terminal's DTT and CTT as it sent them, is that date and time read in the
// site's zone `zone`, ISO 8601 with its offset ("2025-06-02T10:15:00+0200");
// empty when the two are no date and time.
std::string TransitCsvHeader();
std::string TransitCsv(const store::TransitRow& row,
                       const store::TimeZone& zone = store::TimeZone::Host());
// One JSON object: id, host, line, terminal, the seven fields by name,
// terminal_time (null when none), received (local time with its offset, to
// the microsecond) and possible_repeat.
std::string TransitJsonLine(const store::TransitRow& row,
                            const store::TimeZone& zone = store::TimeZone::Host());

// The columns of a decisions export (id, host, line, terminal, card, outcome,
// decided: local time with its offset), one row, and one row as a JSON object.
std::string DecisionCsvHeader();
std::string DecisionCsv(const store::DecisionRow& row);
nlohmann::ordered_json DecisionJson(const store::DecisionRow& row);

// The zone an option names (--time-zone): an IANA name, or the host's zone
// for an empty one. Throws px3700::service::UsageError beginning with `what` for a
// name the zone database does not hold.
store::TimeZone ZoneOption(const std::string& name, const std::string& what);

// The allow list as a table for a person, and as JSON objects.
std::string CardsTable(const std::vector<store::AllowedCard>& cards);
nlohmann::ordered_json CardJson(const store::AllowedCard& card);

// Leaves out the lines taken out of the site (their own state says
// kRetiredDetail), and their terminals: what `status` shows without --all.
void LeaveOutRetired(std::vector<store::StateRow>& states,
                     std::vector<store::TerminalSummary>& summaries);

// Every line and terminal with its state, its last transit and today's counts.
nlohmann::ordered_json StatusJson(const std::vector<store::StateRow>& states,
                                  const std::vector<store::TerminalSummary>& summaries);
std::string StatusTable(const std::vector<store::StateRow>& states,
                        const std::vector<store::TerminalSummary>& summaries);
// The hosts of a site, one a line, as HostsJson tells them: name, state
// (running, stopped, silent), since when, the address of its API.
std::string HostsTable(const std::vector<store::HostRow>& hosts, store::Time now);

} // namespace px3700::service
