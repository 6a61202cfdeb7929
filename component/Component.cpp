// TPx3700's life: construction, destruction, and the helpers every concern uses.
#include <cstdlib>

#include "Px3700.h"

TPx3700::TPx3700(TComponent* AOwner) : TComponent(AOwner) {}

TPx3700::~TPx3700() {
    if (open_)
        CierraPuerto();
}

long TPx3700::FieldValue(char* text, int n) {
    char field[BufferSize];
    ObtenerParametro(text, n, field);
    return std::atol(field);
}
