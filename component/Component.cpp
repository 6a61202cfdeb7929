// TPx3700's life: construction, destruction, and the helpers every concern uses.
#include "Px3700.h"
#include "px3700/wire/Reply.h"

TPx3700::TPx3700(TComponent* AOwner) : TComponent(AOwner) {}

TPx3700::~TPx3700() {
    if (open_)
        CierraPuerto();
}

long TPx3700::FieldValue(char* text, int n) {
    return px3700::wire::FieldValue(text, n);
}
