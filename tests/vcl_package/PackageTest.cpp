// The package as a design environment sees it: loaded by the system loader (dlopen,
// LoadLibraryA on Windows), never linked.
#include <cxxabi.h>
#include <gtest/gtest.h>
#ifdef _WIN32
#include "win32/windows.h"
#else
#include <dlfcn.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "vcl/Classes.h"
#include "vcl/Package.h"
#include "vcl/Palette.h"

namespace {

using Bytes = std::vector<unsigned char>;

class PackageTest : public ::testing::Test {
protected:
    void SetUp() override {
        vcl::palette::Clear();
        package_ = vcl::PackageLoader::Load(PX3700_PACKAGE_FILE);
    }
    void TearDown() override {
        // The palette points into the package: forget it before the package goes.
        vcl::palette::Clear();
        package_.reset();
    }

    const vcl::LoadedResource& Resource(const std::string& type, const std::string& name) {
        const vcl::LoadedResource* r = package_->Find(type, name);
        if (r == nullptr)
            throw std::runtime_error("no resource " + type + " " + name);
        return *r;
    }

    std::unique_ptr<vcl::LoadedPackage> package_;
};

TEST_F(PackageTest, IsNamedAndCarriesTheBitmapAndTheDescription) {
    EXPECT_EQ(package_->Name(), "Px3700_vcl");
    std::set<std::pair<std::string, std::string>> found;
    for (const auto& r : package_->Resources())
        found.emplace(r.type, r.name);
    const std::set<std::pair<std::string, std::string>> expected = {{"BITMAP", "TPX3700"},
                                                                    {"DESCRIPTION", "DESCRIPTION"}};
    EXPECT_EQ(found, expected);
    EXPECT_EQ(package_->Resources().size(), 2u);
}

TEST_F(PackageTest, RegisterPutsTPx3700OnceOnQuorim) {
    EXPECT_TRUE(vcl::palette::Entries().empty()) << "loading alone registers nothing";
    package_->Register();
    package_->Register(); // installing the package again must not duplicate it
    EXPECT_EQ(vcl::palette::Pages(), std::vector<std::string>{"Quorim"});
    EXPECT_EQ(vcl::palette::ClassesOn("Quorim"), std::vector<std::string>{"TPx3700"});
    ASSERT_EQ(vcl::palette::Entries().size(), 1u);
}

// Destroyed with its owner; shows that the owner's destructor reached it.
class Probe : public TComponent {
public:
    Probe(TComponent* owner, bool& destroyed) : TComponent(owner), destroyed_(destroyed) {}
    ~Probe() override { destroyed_ = true; }

private:
    bool& destroyed_;
};

TEST_F(PackageTest, RegisteredClassCreatesAComponentThatItsOwnerDestroys) {
    package_->Register();
    const auto entries = vcl::palette::Entries();
    ASSERT_EQ(entries.size(), 1u);
    TComponentClass cls = entries[0].componentClass;
    ASSERT_NE(cls->Create, nullptr);

    bool probeDestroyed = false;
    auto owner = std::make_unique<TComponent>(nullptr);
    TComponent* px = cls->Create(owner.get());
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(px->Owner(), owner.get());
    ASSERT_EQ(owner->ComponentCount(), 1);
    EXPECT_EQ(owner->Components(0), px);

    new Probe(px, probeDestroyed); // owned by the new component
    ASSERT_EQ(px->ComponentCount(), 1);
    owner.reset();
    EXPECT_TRUE(probeDestroyed) << "the owner did not destroy the component it created";
}

TEST_F(PackageTest, DescriptionIsTheUtf16TextWithItsTerminatingNul) {
    const Bytes& data = Resource("DESCRIPTION", "DESCRIPTION").data;
    ASSERT_EQ(data.size() % 2, 0u);
    std::u16string units;
    for (std::size_t i = 0; i < data.size(); i += 2)
        units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
    ASSERT_FALSE(units.empty());
    EXPECT_EQ(units.back(), u'\0');
    units.pop_back();
    EXPECT_EQ(units, u"Funciones para el Manejo del PX3700");
    EXPECT_EQ(data.size(), 2 * (35u + 1u));
    EXPECT_NE(units.front(), u'\xFEFF') << "no byte-order mark";
}

std::uint32_t U16(const Bytes& b, std::size_t at) {
    return static_cast<std::uint32_t>(b.at(at) | b.at(at + 1) << 8);
}
std::uint32_t U32(const Bytes& b, std::size_t at) {
    return U16(b, at) | U16(b, at + 2) << 16;
}
std::int32_t S32(const Bytes& b, std::size_t at) {
    return static_cast<std::int32_t>(U32(b, at));
}

TEST_F(PackageTest, BitmapIsA24By24SixteenColourBmp) {
    const Bytes& bmp = Resource("BITMAP", "TPX3700").data;
    constexpr std::size_t kFileHeader = 14, kInfoHeader = 40, kPalette = 16 * 4;
    ASSERT_GE(bmp.size(), kFileHeader + kInfoHeader + kPalette);

    // File header.
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(U32(bmp, 2), bmp.size()) << "bfSize";
    EXPECT_EQ(U32(bmp, 6), 0u) << "reserved";
    const std::uint32_t pixelsAt = U32(bmp, 10);
    EXPECT_EQ(pixelsAt, kFileHeader + kInfoHeader + kPalette) << "bfOffBits";

    // BITMAPINFOHEADER.
    EXPECT_EQ(U32(bmp, 14), kInfoHeader) << "biSize";
    EXPECT_EQ(S32(bmp, 18), 24) << "biWidth";
    const std::int32_t height = S32(bmp, 22);
    EXPECT_TRUE(height == 24 || height == -24) << "biHeight " << height;
    EXPECT_EQ(U16(bmp, 26), 1u) << "biPlanes";
    EXPECT_EQ(U16(bmp, 28), 4u) << "biBitCount";
    EXPECT_EQ(U32(bmp, 30), 0u) << "biCompression: BI_RGB";
    const std::uint32_t colours = U32(bmp, 46);
    EXPECT_TRUE(colours == 0 || colours == 16) << "biClrUsed " << colours;

    // Sixteen RGBQUADs, each with its reserved byte clear.
    for (std::size_t i = 0; i < 16; ++i)
        EXPECT_EQ(bmp[kFileHeader + kInfoHeader + 4 * i + 3], 0) << "palette entry " << i;

    // 24 pixels of 4 bits are 12 bytes, already a multiple of 4: no row padding.
    constexpr std::size_t kRowBytes = (24 * 4 + 31) / 32 * 4;
    static_assert(kRowBytes == 12);
    const std::uint32_t imageSize = U32(bmp, 34);
    EXPECT_TRUE(imageSize == 0 || imageSize == kRowBytes * 24) << "biSizeImage " << imageSize;
    ASSERT_EQ(bmp.size(), pixelsAt + kRowBytes * 24) << "pixel data length";

    // A picture, not a blank square.
    std::set<int> used;
    for (std::size_t i = pixelsAt; i < bmp.size(); ++i) {
        used.insert(bmp[i] >> 4);
        used.insert(bmp[i] & 0x0F);
    }
    EXPECT_GE(used.size(), 3u);
}

TEST_F(PackageTest, BitmapIsTheFileInTheRepository) {
    std::ifstream in(PX3700_BITMAP_SOURCE, std::ios::binary);
    ASSERT_TRUE(in) << PX3700_BITMAP_SOURCE;
    const Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(Resource("BITMAP", "TPX3700").data, file);
}

// Every method of TPx3700 under its own (Itanium-mangled) name.
struct Export {
    const char* demangled;
    const char* symbol;
};
const Export kExports[] = {
    {"TPx3700::TPx3700(TComponent*)", "_ZN7TPx3700C1EP10TComponent"},
    {"TPx3700::~TPx3700()", "_ZN7TPx3700D1Ev"},
    {"TPx3700::~TPx3700()", "_ZN7TPx3700D0Ev"},
    {"TPx3700::AbrePuerto(char*)", "_ZN7TPx370010AbrePuertoEPc"},
    {"TPx3700::CierraPuerto()", "_ZN7TPx370012CierraPuertoEv"},
    {"TPx3700::GeneraChecksum(char*)", "_ZN7TPx370014GeneraChecksumEPc"},
    {"TPx3700::ObtenerRespuesta(char*)", "_ZN7TPx370016ObtenerRespuestaEPc"},
    {"TPx3700::EnviarComando(char*, int, char*)", "_ZN7TPx370013EnviarComandoEPciS0_"},
    {"TPx3700::ObtenerParametro(char*, int, char*)", "_ZN7TPx370016ObtenerParametroEPciS0_"},
    {"TPx3700::SimpleInterrogation(int, char*)", "_ZN7TPx370019SimpleInterrogationEiPc"},
    {"TPx3700::ProcesaTransito(char*, char*, char*, char*, char*, char*, char*)",
     "_ZN7TPx370015ProcesaTransitoEPcS0_S0_S0_S0_S0_S0_"},
    {"TPx3700::ProcesaTarjeta(int, char*)", "_ZN7TPx370014ProcesaTarjetaEiPc"},
    {"TPx3700::PassageOpening(int, int)", "_ZN7TPx370014PassageOpeningEii"},
    {"TPx3700::ReadCardMemory(int, TCard*)", "_ZN7TPx370014ReadCardMemoryEiP5TCard"},
    {"TPx3700::ReadEntireCardMemory(int)", "_ZN7TPx370020ReadEntireCardMemoryEi"},
    {"TPx3700::EnterCardMemory(int, TCard*)", "_ZN7TPx370015EnterCardMemoryEiP5TCard"},
    {"TPx3700::DeleteCardMemory(int, int, int)", "_ZN7TPx370016DeleteCardMemoryEiii"},
    {"TPx3700::DeleteAllCardMemory(int, int)", "_ZN7TPx370019DeleteAllCardMemoryEii"},
    {"TPx3700::ReadMemoryCFG(int, RMem*)", "_ZN7TPx370013ReadMemoryCFGEiP4RMem"},
    {"TPx3700::ConfigureMemory(int, RMem*)", "_ZN7TPx370015ConfigureMemoryEiP4RMem"},
    {"TPx3700::ProgrammingPeriods(int, int, int, char*, char*, int)",
     "_ZN7TPx370018ProgrammingPeriodsEiiiPcS0_i"},
    {"TPx3700::SetCharsOnBand(int, CAB*)", "_ZN7TPx370014SetCharsOnBandEiP3CAB"},
    {"TPx3700::GetCharsOnBand(int, CAB*)", "_ZN7TPx370014GetCharsOnBandEiP3CAB"},
    {"TPx3700::ProgramOperationParameters(int, POP*)",
     "_ZN7TPx370026ProgramOperationParametersEiP3POP"},
    {"TPx3700::ResetClock(int, RClock*)", "_ZN7TPx370010ResetClockEiP6RClock"},
    {"TPx3700::SetTime(int, TSD*)", "_ZN7TPx37007SetTimeEiP3TSD"},
    {"TPx3700::ReadingPrefixes(int, int)", "_ZN7TPx370015ReadingPrefixesEii"},
    {"TPx3700::ReadPersonalMessage(int)", "_ZN7TPx370019ReadPersonalMessageEi"},
    {"TPx3700::ReadAllPersonalMessage(int)", "_ZN7TPx370022ReadAllPersonalMessageEi"},
    {"TPx3700::ReadSystemMessages(int, int, char*)", "_ZN7TPx370018ReadSystemMessagesEiiPc"},
    // What a host needs to use the class polymorphically.
    {"vtable for TPx3700", "_ZTV7TPx3700"},
    {"typeinfo for TPx3700", "_ZTI7TPx3700"},
};

std::string Demangle(const char* symbol) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> text(
        abi::__cxa_demangle(symbol, nullptr, nullptr, &status), std::free);
    return status == 0 ? std::string(text.get()) : std::string("(not a mangled name)");
}

// The module that holds a loaded address, by the system's loader.
#ifdef _WIN32
const void* ModuleOf(const void* address) {
    HMODULE module = nullptr;
    if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                               GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<LPCSTR>(address), &module) == 0)
        return nullptr;
    return module;
}
#else
const void* ModuleOf(const void* address) {
    Dl_info where{};
    return dladdr(address, &where) != 0 ? where.dli_fbase : nullptr;
}
#endif

TEST_F(PackageTest, ExportsEveryMethodOfTPx3700UnderItsOwnName) {
#ifdef _WIN32
    HMODULE handle = GetModuleHandleA(PX3700_PACKAGE_FILE);
    ASSERT_NE(handle, nullptr) << GetLastError();
    const auto symbol = [handle](const char* name) {
        return reinterpret_cast<const void*>(GetProcAddress(handle, name));
    };
#else
    void* handle = dlopen(PX3700_PACKAGE_FILE, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(handle, nullptr) << dlerror();
    const auto symbol = [handle](const char* name) -> const void* { return dlsym(handle, name); };
#endif
    const void* package = ModuleOf(symbol(PX3700_PACKAGE_INFO_SYMBOL));
    ASSERT_NE(package, nullptr);

    for (const Export& e : kExports) {
        SCOPED_TRACE(e.demangled);
        // The table's names are what they claim to be.
        EXPECT_EQ(Demangle(e.symbol), e.demangled);
        const void* address = symbol(e.symbol);
        if (address == nullptr || ModuleOf(address) == nullptr) {
            ADD_FAILURE() << "not exported: " << e.symbol;
            continue;
        }
        EXPECT_EQ(ModuleOf(address), package) << "defined outside the package";
    }
#ifndef _WIN32
    dlclose(handle);
#endif
}

} // namespace
