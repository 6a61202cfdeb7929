// Choosing the engine from a store's location, and printing a location (and any
// text that may quote it) without its password.
#include <algorithm>
#include <cctype>
#include <vector>

#include "PostgresConnection.h"
#include "SqlStore.h"
#include "SqliteConnection.h"

namespace px3700::store {

namespace {

// What a password is shown as.
constexpr char kMask[] = "***";

bool StartsWith(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

bool IsUrl(std::string_view location) {
    return StartsWith(location, "postgresql://") || StartsWith(location, "postgres://");
}

bool IsBlank(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// libpq's keyword form, "host=db user=door password=...": a first word of
// letters, digits and '_' followed by '='. (A SQLite file whose name starts so
// is given as ./NAME.)
bool IsKeywords(std::string_view location) {
    std::size_t i = 0;
    while (i < location.size() && IsBlank(location[i]))
        ++i;
    const std::size_t word = i;
    while (i < location.size() &&
           (std::isalnum(static_cast<unsigned char>(location[i])) || location[i] == '_'))
        ++i;
    if (i == word)
        return false;
    while (i < location.size() && IsBlank(location[i]))
        ++i;
    return i < location.size() && location[i] == '=';
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// %XX decoded, as libpq decodes a URL's parts; a '%' not followed by two hex
// digits stays.
std::string Decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
            HexDigit(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A span of the location that holds a password, as written.
struct Span {
    std::size_t begin = 0, end = 0;
};

// Where a URL's passwords are: in its user part ("user:password@", up to the
// first '@' before the path as libpq reads it, and up to the last one as a
// person may have meant it) and in password= parameters.
std::vector<Span> UrlPasswords(std::string_view url) {
    std::vector<Span> spans;
    const std::size_t start = url.find("://") + 3;
    const std::size_t path = url.find('/', start);
    const std::size_t authorityEnd = path == std::string_view::npos ? url.size() : path;
    const std::size_t firstAt = url.substr(0, authorityEnd).find('@', start);
    const std::size_t queryOrPath = url.find_first_of("/?", start);
    const std::size_t lastAt =
        url.substr(0, queryOrPath == std::string_view::npos ? url.size() : queryOrPath).rfind('@');
    for (std::size_t at : {firstAt, lastAt}) {
        if (at == std::string_view::npos || at < start)
            continue;
        const std::size_t colon = url.substr(0, at).find(':', start);
        if (colon != std::string_view::npos)
            spans.push_back({colon + 1, at});
    }
    const std::size_t query = url.find('?', start);
    for (std::size_t p = query; p != std::string_view::npos; p = url.find('&', p + 1)) {
        const std::size_t stop = std::min(url.find('&', p + 1), url.size());
        const std::string_view param = url.substr(p + 1, stop - p - 1);
        const std::size_t equals = param.find('=');
        if (equals != std::string_view::npos && Decoded(param.substr(0, equals)) == "password")
            spans.push_back({p + 1 + equals + 1, stop});
    }
    return spans;
}

// Where the keyword form's password values are, read as libpq reads the form:
// words separated by blanks, "key = value", a value in single quotes with
// backslash escapes or a bare word (a backslash escapes its next character).
std::vector<Span> KeywordPasswords(std::string_view text) {
    std::vector<Span> spans;
    std::size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && IsBlank(text[i]))
            ++i;
    };
    while (i < text.size()) {
        skipBlanks();
        const std::size_t key = i;
        while (i < text.size() && text[i] != '=' && !IsBlank(text[i]))
            ++i;
        const std::string_view name = text.substr(key, i - key);
        skipBlanks();
        if (i >= text.size() || text[i] != '=')
            break; // not the form; libpq refuses it
        ++i;
        skipBlanks();
        const std::size_t value = i;
        if (i < text.size() && text[i] == '\'') {
            for (++i; i < text.size() && text[i] != '\''; ++i)
                if (text[i] == '\\')
                    ++i;
            i = std::min(i + 1, text.size());
        } else {
            for (; i < text.size() && !IsBlank(text[i]); ++i)
                if (text[i] == '\\')
                    ++i;
            i = std::min(i, text.size());
        }
        if (name == "password")
            spans.push_back({value, i});
    }
    return spans;
}

// The password spans of a location, none inside another.
std::vector<Span> PasswordSpans(std::string_view location) {
    std::vector<Span> spans;
    if (IsUrl(location))
        spans = UrlPasswords(location);
    else if (IsKeywords(location))
        spans = KeywordPasswords(location);
    // From the last span to the first, widest first, so that replacing them
    // in this order keeps the positions of the rest.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
        return a.begin != b.begin ? a.begin > b.begin : a.end > b.end;
    });
    std::vector<Span> outer;
    for (const Span& s : spans)
        if (outer.empty() || s.end <= outer.back().begin)
            outer.push_back(s);
    return outer;
}

// The password texts to hide wherever they turn up: as written, and as libpq
// reads them (decoded, unquoted).
std::vector<std::string> Secrets(std::string_view location) {
    std::vector<std::string> secrets;
    const bool url = IsUrl(location);
    for (const Span& s : PasswordSpans(location)) {
        const std::string_view raw = location.substr(s.begin, s.end - s.begin);
        secrets.emplace_back(raw);
        if (url) {
            secrets.push_back(Decoded(raw));
        } else {
            std::string plain;
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '\\' && i + 1 < raw.size())
                    plain += raw[++i];
                else if (raw[i] != '\'')
                    plain += raw[i];
            }
            secrets.push_back(plain);
        }
    }
    return secrets;
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
    if (what.empty())
        return;
    for (std::size_t p = text.find(what); p != std::string::npos;
         p = text.find(what, p + with.size()))
        text.replace(p, what.size(), with);
}

// The location with each password span replaced by the mask.
std::string MaskedSpans(std::string_view location) {
    std::string text(location);
    for (const Span& s : PasswordSpans(location))
        text.replace(s.begin, s.end - s.begin, kMask);
    return text;
}

} // namespace

bool IsPostgresql(std::string_view location) {
    return IsUrl(location) || IsKeywords(location);
}

std::string Masked(std::string_view text, std::string_view location) {
    const std::vector<std::string> secrets = Secrets(location);
    auto hide = [&](std::string_view piece) {
        std::string out(piece);
        for (const std::string& secret : secrets)
            ReplaceAll(out, secret, kMask);
        return out;
    };
    if (location.empty())
        return std::string(text);
    // The location itself as Printable shows it; every password elsewhere
    // (libpq's messages quote it decoded, or in parts of their own) masked.
    std::string out;
    std::size_t from = 0;
    for (std::size_t p = text.find(location); p != std::string_view::npos;
         p = text.find(location, from)) {
        out += hide(text.substr(from, p - from)) + MaskedSpans(location);
        from = p + location.size();
    }
    return out + hide(text.substr(from));
}

std::string Printable(std::string_view location) {
    return MaskedSpans(location);
}

std::string ForLibpq(std::string_view location) {
    std::string text(location);
    if (IsUrl(text))
        for (std::size_t i = 0; text[i] != ':'; ++i)
            text[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    return text;
}

std::unique_ptr<Store> Open(const std::string& location, const OpenOptions& options) {
    if (location.empty())
        throw Failure("the store's location is empty");
    std::unique_ptr<Connection> connection;
    if (IsUrl(location)) {
        // libpq ends the user part at the first '@' and takes the rest for the
        // host: a password with an '@' of its own would be cut and half of it
        // named as a host.
        const std::size_t start = location.find("://") + 3;
        const std::size_t path = std::min(location.find('/', start), location.size());
        const std::size_t at = location.find('@', start);
        if (at < path && location.find('@', at + 1) < path)
            throw Failure("the store's URL " + Printable(location) +
                          " has more than one '@' before its path: write an '@' of the user "
                          "name or the password as %40");
    }
    if (IsPostgresql(location))
        connection = std::make_unique<PostgresConnection>(location);
    else
        connection = std::make_unique<SqliteConnection>(location, std::string(), options.readOnly);
    return std::make_unique<SqlStore>(std::move(connection), options.migrations, options.readOnly);
}

} // namespace px3700::store
