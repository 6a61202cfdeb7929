// The card walk's progress: a bar on a terminal, plain lines elsewhere.
#include "WalkProgress.h"

#include "win32/windows.h"

namespace px3700::cli {

namespace {

// The bar's width in characters, and what the line holds at most: the bar and
// its text stay on one line of an 80-column terminal.
constexpr int kBarWidth = 16;
constexpr int kLineWidth = 79;

std::string Duration(std::uint64_t seconds) {
    if (seconds >= 3600)
        return std::to_string(seconds / 3600) + " h " + std::to_string(seconds / 60 % 60) + " min";
    if (seconds >= 60)
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds) + " s";
}

} // namespace

WalkProgress::WalkProgress(std::FILE* err, bool bar, int terminal, std::optional<long> total)
    : err_(err), bar_(bar), terminal_(terminal), total_(total), start_(GetTickCount64()),
      lastShown_(start_) {}

WalkProgress::~WalkProgress() {
    if (bar_ && drawn_) {
        std::fprintf(err_, "\r%*s\r", kLineWidth, "");
        std::fflush(err_);
    }
}

std::string WalkProgress::Text(std::size_t count, std::optional<long> total,
                               std::uint64_t elapsedMs, bool brief) {
    std::string text = std::to_string(count);
    const bool known = total && *total > 0 && count <= static_cast<std::size_t>(*total);
    if (known)
        text += " of " + std::to_string(*total) + (brief ? " (" : " entries (") +
                std::to_string(count * 100 / static_cast<std::size_t>(*total)) + "%)";
    else
        text += count == 1 ? " entry" : " entries";
    if (elapsedMs == 0 || count == 0)
        return text;
    const double rate = static_cast<double>(count) * 1000.0 / static_cast<double>(elapsedMs);
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.1f", rate);
    text += std::string(", ") + shown + (brief ? "/s" : " entries/s");
    if (known && count < static_cast<std::size_t>(*total)) {
        const auto left = static_cast<std::uint64_t>(
            static_cast<double>(static_cast<std::size_t>(*total) - count) / rate + 0.5);
        text += (brief ? ", " : ", about ") + Duration(left) + " left";
    }
    return text;
}

void WalkProgress::Entry() {
    ++count_;
    const std::uint64_t now = GetTickCount64();
    const std::uint64_t elapsed = now - start_;
    if (bar_) {
        if (drawn_ && now - lastShown_ < kRedrawEvery)
            return;
        std::string bar;
        if (total_ && *total_ > 0) {
            const std::size_t total = static_cast<std::size_t>(*total_);
            const int filled = static_cast<int>(std::min(count_, total) *
                                                static_cast<std::size_t>(kBarWidth) / total);
            bar = "[" + std::string(static_cast<std::size_t>(filled), '#') +
                  std::string(static_cast<std::size_t>(kBarWidth - filled), '.') + "] ";
        }
        const std::string line = "terminal " + std::to_string(terminal_) + " " + bar +
                                 Text(count_, total_, elapsed, true);
        std::fprintf(err_, "\r%-*.*s", kLineWidth, kLineWidth, line.c_str());
        std::fflush(err_);
        drawn_ = true;
        lastShown_ = now;
        return;
    }
    if (now - lastShown_ < kPlainLineEvery)
        return;
    std::fprintf(err_, "px3700: terminal %d: reading the card memory: %s\n", terminal_,
                 Text(count_, total_, elapsed).c_str());
    std::fflush(err_);
    lastShown_ = now;
}

} // namespace px3700::cli
