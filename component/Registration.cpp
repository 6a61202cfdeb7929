#include "Px3700.h"
#include "vcl/Palette.h"

namespace Px3700 {
void Register() {
    const TComponentClass classes[1] = {ClassOf<TPx3700>()};
    RegisterComponents("Quorim", classes, 0);
}
} // namespace Px3700
