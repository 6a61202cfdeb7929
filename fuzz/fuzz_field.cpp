// ObtenerParametro on arbitrary texts and field numbers.
//
// Input: four bytes of field number (little-endian, signed), then the text (up
// to its first NUL).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ExchangeModel.h"
#include "FuzzLine.h"

namespace model = px3700::model;
using px3700::fuzz::Fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 4)
        return 0;
    std::uint32_t raw = 0;
    for (int i = 3; i >= 0; --i)
        raw = (raw << 8) | data[i];
    std::int32_t n = 0;
    std::memcpy(&n, &raw, sizeof n);
    const std::string text(reinterpret_cast<const char*>(data + 4), size - 4);
    const std::string visible = text.substr(0, text.find('\0'));

    // The text and the output each in a heap block of exactly their size: the
    // output never needs more room than the text has.
    const auto in = std::make_unique<char[]>(visible.size() + 1);
    std::memcpy(in.get(), visible.c_str(), visible.size() + 1);
    const auto out = std::make_unique<char[]>(visible.size() + 1);

    TPx3700 px(nullptr);
    if (px.ObtenerParametro(in.get(), static_cast<int>(n), out.get()) != out.get())
        Fail("the output buffer was not returned", "");
    const std::string input =
        "field " + std::to_string(n) + " of \"" + model::Escaped(visible) + "\"";
    if (std::strcmp(in.get(), visible.c_str()) != 0)
        Fail("the text was changed", input);
    const std::string got(out.get());
    const std::string want = model::FieldOf(visible, n);
    if (got != want)
        Fail("field \"" + model::Escaped(got) + "\", expected \"" + model::Escaped(want) + "\"",
             input);
    return 0;
}
