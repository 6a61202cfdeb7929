// The package entry: what a design environment finds when it loads Px3700_vcl.
//
// Resources:
//   "BITMAP" "TPX3700"           the palette bitmap, a 24x24 16-colour BMP file
//   "DESCRIPTION" "DESCRIPTION"  the package description, UTF-16LE code units with
//                                a terminating NUL unit, no byte-order mark
#include <cstddef>

#include "Px3700.h"
#include "vcl/Package.h"

namespace {

const unsigned char kPaletteBitmap[] = {
#include "TPX3700.bmp.inc"
};

template <std::size_t N> struct Utf16Le { unsigned char bytes[2 * N]; };

// The little-endian bytes of a UTF-16 text, its NUL included, whatever the host's
// byte order.
template <std::size_t N> constexpr Utf16Le<N> ToUtf16Le(const char16_t (&text)[N]) {
    Utf16Le<N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        out.bytes[2 * i] = static_cast<unsigned char>(text[i] & 0xFFu);
        out.bytes[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
    }
    return out;
}

constexpr auto kDescription = ToUtf16Le(u"Funciones para el Manejo del PX3700");

const TPackageResource kResources[] = {
    {"BITMAP", "TPX3700", kPaletteBitmap, sizeof kPaletteBitmap},
    {"DESCRIPTION", "DESCRIPTION", kDescription.bytes, sizeof kDescription.bytes},
};

} // namespace

extern "C" {
extern PX3700_PACKAGE_API const TPackageInfo PackageInfo;
const TPackageInfo PackageInfo = {"Px3700_vcl", kResources,
                                  sizeof kResources / sizeof kResources[0], &Px3700::Register};
}
