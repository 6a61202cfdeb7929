// The package entry: what a design environment finds when it loads Px3700_vcl.
#include "Px3700.h"
#include "vcl/Package.h"

extern "C" {
extern const TPackageInfo PackageInfo;
const TPackageInfo PackageInfo = {"Px3700_vcl", nullptr, 0, &Px3700::Register};
}
