// A folder of one test's own, made fresh under $TMPDIR (else /tmp) and removed
// with all it holds when the test is over, so that the files a test writes and
// the programs it runs leave nothing behind and no two tests share one.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace px3700::testing {

class TempFolder {
public:
    // Makes TMPDIR/NAME-XXXXXX (mkdtemp: mode 0700, a name no one else has).
    // Throws std::runtime_error when it cannot.
    explicit TempFolder(const std::string& name = "px3700-test") {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + name + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot make a folder like " + pattern);
        path_ = pattern;
    }
    // Removes the folder and everything in it; a failure is ignored (a test that
    // made part of it read-only gives it back before it ends).
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return path_; }
    // The path of `name` inside the folder.
    std::string In(const std::string& name) const { return path_ + "/" + name; }
    // Writes `text` as it is into the file `name` of the folder; its path.
    std::string Write(const std::string& name, const std::string& text) const {
        const std::string path = In(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    // What the file `name` of the folder holds; empty when it is not there.
    std::string Read(const std::string& name) const {
        std::ifstream in(In(name), std::ios::binary);
        std::string text;
        for (char c; in.get(c);)
            text += c;
        return text;
    }

private:
    std::string path_;
};

} // namespace px3700::testing
