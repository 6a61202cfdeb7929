// The JSON that the program and the API write for machines, in one style:
//
// - every key is snake_case ("possible_repeat", "last_transit"), except a
//   record field's name, which begins with a capital and is kept as the
//   terminal names it ("CDA", "FMC", "IDmsg"); MachineLine writes every key of
//   an object, at any depth, in that style, so that no command drifts from it;
// - an error is one object, {"code": a machine name, "message": the text a
//   person reads}, under the key "error" of the object that reports it;
// - a card code is a text (CardText), as a transit's CDT is: the terminal sends
//   the digits as a badge carries them, leading zeros included, and a number
//   would lose them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace px3700::service {

using MachineJson = nlohmann::ordered_json;

// The key as machine output writes it: "possibleRepeat" -> "possible_repeat";
// a key beginning with a capital, and one already in snake_case, unchanged.
// Thread safety: none needed (a pure function).
std::string MachineKey(std::string_view key);

// The object with every key, at any depth, in MachineKey's style.
MachineJson MachineStyle(const MachineJson& value);

// One line of machine output (no line end): MachineStyle of `value`, bytes that
// are not UTF-8 replaced by U+FFFD. Never throws for such bytes.
std::string MachineLine(const MachineJson& value);

// {"code": code, "message": message}: what an "error" key holds. `code` is a
// machine name in snake_case ("usage", "no_answer"); `message` the text that
// stderr shows; with `reply` (the terminal's, as ReplyText shows it) when not
// empty.
MachineJson ErrorObject(std::string_view code, std::string_view message,
                        std::string_view reply = {});

// A card code as machine output gives it: its decimal digits.
std::string CardText(std::int64_t code);

} // namespace px3700::service
