// A temporary folder for the files of one test, removed with what it holds.
#pragma once

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace px3700::testing {

class Folder {
public:
    // Under $TMPDIR (else /tmp), named after `what`.
    explicit Folder(const std::string& what) {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr ? base : "/tmp") + "/px3700-" + what + "-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp");
        path_ = pattern;
    }
    ~Folder() { static_cast<void>(std::system(("rm -rf '" + path_ + "'").c_str())); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

} // namespace px3700::testing
