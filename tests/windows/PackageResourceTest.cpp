// Px3700_vcl.dll as Windows sees it: loaded with LoadLibrary, registered, and its
// resources (compiled by windres) read back with the resource API.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "PackageResources.h"
#include "vcl/Package.h"
#include "vcl/Palette.h"
#include "win32/windows.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A BMP file starts with a 14-byte file header; a BITMAP resource holds the rest.
constexpr std::size_t kBmpFileHeader = 14;

class PackageDll : public ::testing::Test {
protected:
    void SetUp() override {
        vcl::palette::Clear();
        module_ = LoadLibraryA("Px3700_vcl.dll");
        ASSERT_NE(module_, nullptr) << GetLastError();
    }
    void TearDown() override {
        vcl::palette::Clear();
        if (module_ != nullptr)
            FreeLibrary(module_);
    }

    HMODULE module_ = nullptr;
};

TEST_F(PackageDll, RegisterPutsTPx3700OnQuorim) {
    using RegisterFunction = void (*)();
    const auto* info =
        reinterpret_cast<const TPackageInfo*>(GetProcAddress(module_, PX3700_PACKAGE_INFO_SYMBOL));
    ASSERT_NE(info, nullptr);
    ASSERT_NE(info->Register, nullptr);
    RegisterFunction registerPackage = info->Register;
    registerPackage();
    const auto entries = vcl::palette::Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].page, "Quorim");
    EXPECT_STREQ(entries[0].componentClass->ClassName, "TPx3700");
}

TEST_F(PackageDll, TheBitmapResourceIsTheRepositorysBmpOf24By24In16Colours) {
    HRSRC found = FindResourceA(module_, PX3700_BITMAP_NAME, MAKEINTRESOURCEA(2)); // RT_BITMAP
    ASSERT_NE(found, nullptr) << GetLastError();
    const DWORD size = SizeofResource(module_, found);
    HGLOBAL loaded = LoadResource(module_, found);
    ASSERT_NE(loaded, nullptr);
    const auto* data = static_cast<const unsigned char*>(LockResource(loaded));
    ASSERT_NE(data, nullptr);
    const Bytes resource(data, data + size);

    std::ifstream file(PX3700_BITMAP_SOURCE, std::ios::binary);
    ASSERT_TRUE(file) << PX3700_BITMAP_SOURCE;
    const Bytes bmp{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    ASSERT_GT(bmp.size(), kBmpFileHeader);
    EXPECT_EQ(resource, Bytes(bmp.begin() + kBmpFileHeader, bmp.end()));

    BITMAPINFOHEADER header{};
    ASSERT_GE(resource.size(), sizeof header);
    std::memcpy(&header, resource.data(), sizeof header);
    EXPECT_EQ(header.biWidth, 24);
    EXPECT_EQ(header.biHeight, 24);
    EXPECT_EQ(header.biBitCount, 4) << "16 colours";

    // And GDI takes it for a bitmap of that size.
    HBITMAP bitmap = LoadBitmapA(module_, PX3700_BITMAP_NAME);
    ASSERT_NE(bitmap, nullptr) << GetLastError();
    BITMAP described{};
    ASSERT_NE(GetObjectA(bitmap, sizeof described, &described), 0);
    EXPECT_EQ(described.bmWidth, 24);
    EXPECT_EQ(described.bmHeight, 24);
    DeleteObject(bitmap);
}

TEST_F(PackageDll, TheDescriptionIsAUtf16StringResource) {
    const wchar_t* text = nullptr;
    // With no buffer, LoadStringW points into the resource itself: UTF-16 as stored.
    const int length =
        LoadStringW(module_, PX3700_DESCRIPTION_ID, reinterpret_cast<LPWSTR>(&text), 0);
    ASSERT_GT(length, 0) << GetLastError();
    EXPECT_EQ(std::wstring(text, static_cast<std::size_t>(length)),
              L"Funciones para el Manejo del PX3700");

    char narrow[64] = {};
    EXPECT_EQ(LoadStringA(module_, PX3700_DESCRIPTION_ID, narrow, sizeof narrow), 35);
    EXPECT_STREQ(narrow, "Funciones para el Manejo del PX3700");
}

} // namespace
