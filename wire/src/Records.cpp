// Taking records out of replies.
#include "px3700/wire/Records.h"

namespace px3700::wire {

namespace {

// Field n read as a number and kept as the terminal's 32-bit int.
int IntField(std::string_view reply, int n) {
    return static_cast<int>(FieldValue(reply, n));
}

// The first data field of every record.
constexpr int kFirstValueField = 2;

} // namespace

bool IsNoCard(std::string_view reply) noexcept {
    return ReplyCode(reply) == codes::kAccepted && FirstDataChar(reply) == reasons::kNoCard;
}

Card ParseCard(std::string_view reply) noexcept {
    int f = kFirstValueField;
    Card c{};
    for (int* element : {&c.FLG, &c.TYP, &c.CDA, &c.PIN, &c.GIS, &c.MES, &c.ANS, &c.ORS, &c.MIS,
                         &c.SES, &c.REV, &c.CRD})
        *element = IntField(reply, f++);
    return c;
}

MemoryConfig ParseMemoryConfig(std::string_view reply) noexcept {
    int f = kFirstValueField;
    MemoryConfig m{};
    for (int* element : {&m.FMC, &m.MAC, &m.LFN, &m.NCR, &m.CMN, &m.CMX, &m.NBN, &m.NMP, &m.NFA,
                         &m.RMS, &m.MCA, &m.MCR})
        *element = IntField(reply, f++);
    return m;
}

Band ParseBand(std::string_view reply) noexcept {
    int f = kFirstValueField;
    Band b{};
    for (int* element :
         {&b.Item1, &b.Item2, &b.Item3, &b.Item4, &b.Item5, &b.Item6, &b.Item7, &b.Item8})
        *element = IntField(reply, f++);
    return b;
}

PersonalMessage ParsePersonalMessage(std::string_view reply) noexcept {
    return {IntField(reply, kFirstValueField), IntField(reply, kFirstValueField + 1),
            IntField(reply, kFirstValueField + 2)};
}

TransitFields ParseTransit(std::string_view reply) noexcept {
    TransitFields fields;
    for (int i = 0; i < kTransitFieldCount; ++i)
        fields[static_cast<std::size_t>(i)] = Field(reply, kFirstTransitField + i);
    return fields;
}

CardRequest ParseCardRequest(std::string_view reply) noexcept {
    return {FieldNumber(reply, kFirstValueField), FieldNumber(reply, kFirstValueField + 1),
            FieldNumber(reply, kFirstValueField + 2)};
}

} // namespace px3700::wire
